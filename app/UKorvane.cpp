#include "app/UKorvane.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleHints>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>

#include "app/Application.h"
#include "app/CallWithoutUserInput.h"
#include "app/ProgramText.h"
#include "app/ScopedOverrideCursor.h"
#include "app/UCredentials.h"
#include "app/WindowPlacement.h"
#include "korvane/Errors.h"
#include "korvane/SOAP_Velmora.h"
#include "service/ServiceConfig.h"
#include "ui_UKorvane.h"

namespace korvane {
namespace {

// Where the form was designed to open (its frame's top-left corner). uic
// applies only the size of a top-level form, so the position is set here.
// The designed frame was 370 x 543; the form description holds the client
// area, 354 x 504, which is what remains inside the 8-pixel borders and the
// 31-pixel caption bar of the window frame it was laid out for.
// All sizes are device-independent pixels, which Qt scales on screens of
// more than 96 dpi as the form was meant to scale.
constexpr QPoint DesignedPosition{436, 181};
constexpr QSize DesignedFrameSize{370, 543};

// What the window frame adds to the form: its borders and caption bar.
constexpr QSize DesignedFrameMargins{16, 39};

// The available area (without panels) of the screen the form opens on;
// none without a screen.
std::optional<QRect> OpeningArea() {
    const QScreen* screen = QGuiApplication::screenAt(DesignedPosition);
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return std::nullopt;
    return screen->availableGeometry();
}

bool FitsInto(QSize frame, const QRect& area) {
    return frame.width() <= area.width() && frame.height() <= area.height();
}

// The window's size when the form scrolls: the designed form with room for
// the scroll bars it needs, as far as its frame fits into `area`.
QSize ScrollingWindowSize(QSize form, int scrollBarExtent, const QRect& area) {
    const QSize most = area.size() - DesignedFrameMargins;
    const bool vertical = form.height() > most.height();
    const int width = std::min(form.width() + (vertical ? scrollBarExtent : 0), most.width());
    const bool horizontal = width < form.width() + (vertical ? scrollBarExtent : 0);
    const int height = std::min(form.height() + (horizontal ? scrollBarExtent : 0), most.height());
    return {std::max(width, 1), std::max(height, 1)};
}

// The form's controls where the designed form does not fit the screen: the
// form description is set up on this widget inside the window's scroll
// area. The description connects Button1 to a slot of the widget it is set
// up on; here that slot hands the click on to the window.
class ScrolledForm : public QWidget {
    Q_OBJECT

  public:
    using QWidget::QWidget;

  signals:
    void ButtonClicked(QObject* sender);

  public slots:
    void Button1Clicked() { emit ButtonClicked(sender()); }
};

// Qt presents a plain QWidget to screen readers as a client area (AT-SPI:
// "filler"); the form is the program's window, named by its title. Qt's
// accessibility cache owns what a factory returns.
QAccessibleInterface* FormAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String(TfrmKorvane::staticMetaObject.className()) &&
        object->isWidgetType()) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    }
    return nullptr;
}

// The labels of the form description carry the sizes their captions had
// where they were designed. A label whose caption needs more room, such as
// the title with a longer build-time address, grows to fit it; a fraction
// of a pixel (the last glyph's side bearing) is not worth growing for.
void GrowToFitCaption(QLabel& label) {
    const QFontMetricsF metrics(label.font());
    const int width = static_cast<int>(std::floor(metrics.horizontalAdvance(label.text())));
    const int height = static_cast<int>(std::floor(metrics.height()));
    label.resize(std::max(label.width(), width), std::max(label.height(), height));
}

// The drop-down list's rows, at the designed item height. The style's own
// popup delegate draws menu items, whose height the style decides.
class ItemHeightDelegate : public QStyledItemDelegate {
  public:
    ItemHeightDelegate(int height, QObject* parent)
        : QStyledItemDelegate(parent), height_(height) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(height_);
        return size;
    }

  private:
    int height_;
};

constexpr int MessageTypeItemHeight = 16;

// The form's fonts, in pixels as it was designed: Arial 13 for the form and
// every control, the title italic bold 16 and the subtitle italic 13. Set as
// font properties rather than a style sheet, whose engine would restyle
// every control before the first frame.
QFont ArialPixels(int pixelSize, bool bold = false, bool italic = false) {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

// A memo with the focus is framed in the highlight colour, which the style
// draws for a line edit but not for a text field.
const QString MemoFocusFrame =
    QStringLiteral("QPlainTextEdit:focus { border: 1px solid palette(highlight); }");

// A memo's text as its lines joined by CR LF. The document's raw text keeps
// every character as typed (toPlainText would turn non-breaking spaces into
// spaces); paragraph and line separators are the line breaks.
QString MemoText(const QPlainTextEdit& memo) {
    QString text = memo.document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
    text.replace(QChar::LineSeparator, QStringLiteral("\r\n"));
    return text;
}

// The answer's lines; CR LF and a lone LF both end a line in the memo.
void SetMemoText(QPlainTextEdit& memo, QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    memo.setPlainText(text);
}

}  // namespace

TfrmKorvane::TfrmKorvane(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TfrmKorvane>()) {
    QAccessible::installFactory(FormAccessible);  // once: Qt ignores a second install
    const std::optional<QRect> area = OpeningArea();
    QWidget* form = this;
    // The controls are made in the form's font, so that none of them lays
    // out its text in the default font first.
    if (!area || FitsInto(DesignedFrameSize, *area)) {
        setFont(ArialPixels(13));
        ui_->setupUi(this);
        move(area ? FramePosition(DesignedPosition, DesignedFrameSize, *area) : DesignedPosition);
    } else {
        // Too large for the screen (a high scale on a small one): the form
        // keeps its designed size and scrolls inside the window, which fits.
        auto* scrolled = new ScrolledForm;
        scrolled->setFont(ArialPixels(13));
        ui_->setupUi(scrolled);
        form = scrolled;
        connect(scrolled, &ScrolledForm::ButtonClicked, this, [this](QObject* clicked) {
            TApplication::Guard([this, clicked] { Button1Click(clicked); });
        });
        setWindowTitle(scrolled->windowTitle());
        auto* scrollArea = new QScrollArea(this);
        scrollArea->setObjectName(QStringLiteral("sbForm"));
        scrollArea->setFrameShape(QFrame::NoFrame);
        scrollArea->setFocusPolicy(Qt::NoFocus);
        scrollArea->setWidget(scrolled);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(scrollArea);
        // Tab scrolls to the control it reaches by itself; a click, a label's
        // shortcut or the program's own focus change should do the same.
        connect(qApp, &QApplication::focusChanged, scrollArea,
                [scrollArea, scrolled](QWidget* /*old*/, QWidget* now) {
                    if (now != nullptr && scrolled->isAncestorOf(now)) {
                        scrollArea->ensureWidgetVisible(now);
                    }
                });
        const QSize size = ScrollingWindowSize(
            scrolled->size(), style()->pixelMetric(QStyle::PM_ScrollBarExtent), *area);
        resize(size);
        move(FramePosition(DesignedPosition, size + DesignedFrameMargins, *area));
    }
    ui_->Label9->setText(QString::fromUtf8(KORVANE_TITLE_ADDRESS) + QStringLiteral(" Sample"));
    // The two titles have fonts of their own.
    ui_->Label9->setFont(ArialPixels(16, true, true));
    ui_->Label10->setFont(ArialPixels(13, false, true));
    ui_->mSMSText->setStyleSheet(MemoFocusFrame);
    ui_->mAntwort->setStyleSheet(MemoFocusFrame);
    for (QLabel* label : form->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        GrowToFitCaption(*label);
    }
    // The list drops down in a popup window of its own, which a font set on
    // the form does not reach.
    ui_->cbSmsTyp->view()->setFont(ui_->cbSmsTyp->font());
    ui_->cbSmsTyp->setItemDelegate(new ItemHeightDelegate(MessageTypeItemHeight, ui_->cbSmsTyp));
    // The closed list is narrower than its captions, and what tells them
    // apart ("Typ:6", "Typ:18") is at their end: the whole caption of the
    // choice is the field's tooltip and accessible description.
    connect(ui_->cbSmsTyp, &QComboBox::currentIndexChanged, this, [combo = ui_->cbSmsTyp] {
        combo->setToolTip(combo->currentText());
        combo->setAccessibleDescription(combo->currentText());
    });
}

TfrmKorvane::~TfrmKorvane() = default;

void TfrmKorvane::Button1Clicked() {
    QObject* const clicked = sender();
    TApplication::Guard([this, clicked] { Button1Click(clicked); });
}

void TfrmKorvane::Button1Click(QObject* /*Sender*/) {
    // A double click is one intention: a press within the platform's
    // double-click interval of the one before is that same press, and is
    // ignored even when the call it made has already ended.
    const bool samePress =
        lastPress_.isValid() &&
        lastPress_.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval();
    lastPress_.start();
    if (samePress) return;
    // The field shows only the answer to this press: whatever the last one
    // left there goes before anything else happens, so a press that fails
    // cannot look like one that went out.
    ui_->mAntwort->clear();
    // Index 0 is sent as 18 and everything else, nothing selected included,
    // as 6, whatever the items' captions say.
    const std::string smsTyp = ui_->cbSmsTyp->currentIndex() == 0 ? "18" : "6";
    // The form's values as they are at the click; the call sees only these.
    const std::string user = ToProgramText(ui_->edUser->text());
    const std::string password = ToProgramText(ui_->edPassword->text());
    const std::string caption = ToProgramText(ui_->edCaption->text());
    const std::string senderName = ToProgramText(ui_->edSender->text());
    const std::string recipient = ToProgramText(ui_->edRecipient->text());
    const std::string smsText = ToProgramText(MemoText(*ui_->mSMSText));
    const std::string sendDate = ToProgramText(ui_->edSendDate->text());

    const ScopedOverrideCursor busy(Qt::WaitCursor);
    // The user names given at this click's prompts, by status (401, 407),
    // offered again when the answer to them was a refusal.
    std::map<int, std::string> givenUsers;
    // Asked by the transport on the call's worker thread; the dialog is
    // shown on this one, which alone touches givenUsers.
    const korvane::CredentialPrompt prompt = [this, &givenUsers](
                                                 const korvane::AuthChallenge& challenge) {
        return OnUserInterfaceThread(this, [&] {
            const ScopedOverrideCursor arrow(Qt::ArrowCursor);
            std::string& user = givenUsers[challenge.status];
            std::optional<korvane::Credentials> given = TdlgCredentials::Ask(challenge, user, this);
            if (given) user = given->user;
            return given;
        });
    };
    const std::shared_ptr<NS_send::SendSoap> service =
        NS_send::CreateSendSoapProxy(false, "", prompt);
    if (!service) {
        throw korvane::Exception(ToProgramText(tr("Kein Dienst-Proxy für SendSoap verfügbar")));
    }
    // One call at a time: the window paints while it runs but takes no
    // input, so a second click cannot send a second SMS.
    const std::string answer = CallWithoutUserInput(this, [&] {
        return service->SendText(user, password, caption, senderName, recipient, smsText, smsTyp,
                                 sendDate);
    });
    SetMemoText(*ui_->mAntwort, FromProgramText(answer));
}

}  // namespace korvane

#include "UKorvane.moc"
