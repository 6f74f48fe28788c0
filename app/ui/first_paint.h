#pragma once

#include <QObject>
#include <QWidget>
#include <functional>

// Runs `action` once `watched` (or a widget inside it) has been painted for the first time (after
// that whole paint), as long as `context` lives: work that the first picture does not need waits
// for it.
void afterFirstPaint(QWidget* watched, QObject* context, std::function<void()> action);

// Has the system map the memory of `window`'s pixels (its backing store, when that is an image)
// in one call, where the first paint would take a page fault for each page it reaches: for a
// top-level window just shown, before its first paint. On Linux only; elsewhere it does nothing.
void mapWindowPixels(QWidget* window);
