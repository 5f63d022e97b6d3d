// TfrmKorvane: the send form, the program's only window. Its controls,
// geometry, captions, tab order and the button's connection are the form
// description UKorvane.ui; this class adds the fonts (in pixels, which the
// description cannot hold), the send handler and the slot that runs it
// inside the application's error guard. The controls
// keep the description's object names, so tests find them by name. They are
// direct children of the form; where the designed form does not fit the
// available area of the screen it opens on, they are children of a widget
// named as the form, of the designed size, which scrolls inside the window
// (a QScrollArea named sbForm) so that every control can be reached.
// User-interface thread only.
#pragma once

#include <QElapsedTimer>
#include <QWidget>

#include <memory>

namespace Ui {
class TfrmKorvane;
}

namespace korvane {

class TfrmKorvane : public QWidget {
    Q_OBJECT

  public:
    explicit TfrmKorvane(QWidget* parent = nullptr);
    ~TfrmKorvane() override;

    // Empties mAntwort, sends the form's eight values with SendText to the
    // default endpoint and puts the answer into mAntwort. Returns when the
    // call has ended; meanwhile the window repaints but drops all user input
    // meant for it (CallWithoutUserInput). Catches nothing: on any error the
    // exception leaves and mAntwort stays empty. `Sender` is ignored. A
    // press within the platform's double-click interval
    // (QStyleHints::mouseDoubleClickInterval) of the previous press is part
    // of it and does nothing.
    void Button1Click(QObject* Sender);

  private slots:
    // Button1's clicked(), connected in the form description. Qt calls it,
    // so it is where exceptions must stop.
    void Button1Clicked();

  private:
    std::unique_ptr<Ui::TfrmKorvane> ui_;
    QElapsedTimer lastPress_;  // since the last press of Button1; invalid before the first
};

}  // namespace korvane
