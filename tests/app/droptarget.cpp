// A stand-in for a file manager's folder window in the archive window's test: a window that
// takes dropped URIs and writes each one on a line of the file named on its command line,
// reading the dropped files at once (the copies behind them may go later).
//
//     droptarget RECORD
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace {

class DropTarget : public QWidget {
  public:
    explicit DropTarget(QString record) : m_record(std::move(record))
    {
        setAcceptDrops(true);
        setWindowTitle(QStringLiteral("drop target"));
        resize(300, 300);
    }

  protected:
    void dragEnterEvent(QDragEnterEvent *event) override
    {
        if (event->mimeData()->hasUrls())
            event->acceptProposedAction();
    }

    void dropEvent(QDropEvent *event) override
    {
        QFile out(m_record);
        if (!out.open(QIODevice::Append))
            return;
        const QList<QUrl> urls = event->mimeData()->urls();
        for (const QUrl &url : urls) {
            QFile dropped(url.toLocalFile());
            const QByteArray content = dropped.open(QIODevice::ReadOnly) ? dropped.readAll() : "";
            out.write(url.toString().toUtf8() + '\t' + content.toHex() + '\n');
        }
        event->acceptProposedAction();
    }

  private:
    QString m_record;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    DropTarget target(QString::fromLocal8Bit(argv[1]));
    target.show();
    return QApplication::exec();
}
