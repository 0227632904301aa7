#pragma once

#include <QMainWindow>

// The program's one window. (Placeholder until the snippet window lands.)
class Form1 : public QMainWindow {
    Q_OBJECT

public:
    explicit Form1(QWidget* parent = nullptr);
};
