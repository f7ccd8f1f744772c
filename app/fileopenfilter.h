// Touch layout: hands files the system opens with the program to the FilePicker singleton.
#pragma once

#include <QObject>

class FileOpenFilter : public QObject {
    Q_OBJECT

  public:
    explicit FileOpenFilter(QObject *parent) : QObject(parent) {}

  protected:
    // Consumes every file-open event, also one that yields no path.
    bool eventFilter(QObject *watched, QEvent *event) override;
};
