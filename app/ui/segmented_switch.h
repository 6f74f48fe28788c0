#pragma once

#include <QList>
#include <QWidget>

class QButtonGroup;
class QPushButton;

// A row of joined segments, exactly one selected; choosing one (a click, or Space on the focused
// segment) emits chosen() with its key; choosing the selected one again emits nothing. Each segment
// is a button named "segment_" + key.
class SegmentedSwitch : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedSwitch(const QString& objectName, QWidget* parent = nullptr);

    void addSegment(const QString& key, const QString& label, const QString& icon);
    // Selects the segment of `key` without emitting chosen().
    void setCurrent(const QString& key);
    QString current() const;
    QPushButton* segment(const QString& key) const;

Q_SIGNALS:
    void chosen(const QString& key);

private:
    void restyle();

    QButtonGroup* m_group;
    QList<QPushButton*> m_segments;
    QString m_current;
};
