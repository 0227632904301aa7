// A Qt line edit for the paste tests: one QLineEdit in a window titled argv[2], which
// writes its text to the file argv[1] (UTF-8) once shown and after every change.
#include <QApplication>
#include <QLineEdit>
#include <QSaveFile>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace {

void WriteText(const QString& path, const QString& text) {
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(text.toUtf8());
        (void)file.commit();
    }
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QString path = QString::fromLocal8Bit(argv[1]);
    QWidget window;
    window.setWindowTitle(QString::fromLocal8Bit(argv[2]));
    auto* field = new QLineEdit(&window);
    field->setMaxLength(100000);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(field);
    QObject::connect(field, &QLineEdit::textChanged, field,
                     [path](const QString& text) { WriteText(path, text); });
    window.resize(400, 60);
    window.show();
    field->setFocus();
    QTimer::singleShot(0, field, [path] { WriteText(path, {}); });
    return QApplication::exec();
}
