#pragma once

#include <QObject>
#include <QWidget>
#include <functional>

// Runs `action` once `watched` has been painted for the first time (after that whole paint), as
// long as `context` lives: work that the first picture does not need waits for it.
void afterFirstPaint(QWidget* watched, QObject* context, std::function<void()> action);
