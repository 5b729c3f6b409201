#include "ui/key_repeat.h"

#include <xcb/xcb.h>
// The keyboard extension's header names a member "explicit", a keyword of C++.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWidget>
#include <cstdlib>

namespace ui {
namespace {

bool detectable = false;

bool IsModifier(int key) {
    switch (key) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock:
            return true;
        default:
            return false;
    }
}

// Whether b lies within a short gap after a (server times in milliseconds, which wrap).
bool Within(unsigned long a, unsigned long b, unsigned long gap) {
    return static_cast<quint32>(b - a) <= gap;
}

// Asks the X server, on Qt's own connection, to send a held key's repeats as presses alone.
bool AskServer() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) return false;
    xcb_connection_t* c = x11->connection();
    xcb_xkb_use_extension_reply_t* use = xcb_xkb_use_extension_reply(
        c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr);
    const bool supported = use != nullptr && use->supported;
    std::free(use);
    if (!supported) return false;
    constexpr uint32_t Flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    xcb_xkb_per_client_flags_reply_t* flags = xcb_xkb_per_client_flags_reply(
        c, xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, Flag, Flag, 0, 0, 0), nullptr);
    const bool granted = flags != nullptr && (flags->value & Flag) != 0;
    std::free(flags);
    return granted;
}

}  // namespace

void InstallKeyRepeat() {
    static bool installed = false;
    if (installed || qApp == nullptr) return;
    installed = true;
    detectable = AskServer();
    const bool xcb = QGuiApplication::platformName() == QLatin1String("xcb");
    qApp->installEventFilter(new KeyRepeatJudge(qApp, xcb && !detectable));
}

bool DetectableAutoRepeat() {
    return detectable;
}

KeyRepeatJudge::KeyRepeatJudge(QObject* parent, bool releasesBetweenRepeats)
    : QObject(parent), holdReleases_(releasesBetweenRepeats) {
    releaseTimer_.setSingleShot(true);
    releaseTimer_.setInterval(ReleaseWaitMs);
    connect(&releaseTimer_, &QTimer::timeout, this, &KeyRepeatJudge::FlushRelease);
}

quint32 KeyRepeatJudge::CodeOf(const QKeyEvent* key) {
    // The hardware key where the platform names it (a key gives other texts with other
    // modifiers), else the key's code; the two ranges are kept apart.
    return key->nativeScanCode() != 0 ? key->nativeScanCode()
                                      : 0x80000000u | static_cast<quint32>(key->key());
}

bool KeyRepeatJudge::IsRepeat(const QKeyEvent* key) const {
    if (key->isAutoRepeat()) return true;
    const quint32 code = CodeOf(key);
    const unsigned long time = key->timestamp();
    if (held_ && held_->code == code && time != 0 && Within(held_->time, time, RepeatGapMs))
        return true;
    const auto found = keys_.find(code);
    if (found == keys_.end()) return false;
    const KeyState& state = found->second;
    if (state.down) {
        // Still down: a repeat, unless its release was lost long ago.
        return time == 0 || state.lastPress == 0 || Within(state.lastPress, time, LostReleaseMs);
    }
    return state.released && time != 0 && state.lastRelease != 0 &&
           Within(state.lastRelease, time, RepeatGapMs);
}

void KeyRepeatJudge::Resend(QObject* receiver, const QKeyEvent* key) {
    QKeyEvent repeat(key->type(), key->key(), key->modifiers(), key->nativeScanCode(),
                     key->nativeVirtualKey(), key->nativeModifiers(), key->text(), true,
                     static_cast<quint16>(key->count()), key->device());
    repeat.setTimestamp(key->timestamp());
    resending_ = true;
    QCoreApplication::sendEvent(receiver, &repeat);
    resending_ = false;
}

void KeyRepeatJudge::FlushRelease() {
    releaseTimer_.stop();
    if (!held_) return;
    const HeldRelease release = *held_;
    held_.reset();
    if (release.receiver.isNull()) return;
    QKeyEvent event(QEvent::KeyRelease, release.key, release.modifiers, release.scanCode,
                    release.virtualKey, release.nativeModifiers, release.text);
    event.setTimestamp(release.time);
    resending_ = true;
    QCoreApplication::sendEvent(release.receiver.data(), &event);
    resending_ = false;
}

void KeyRepeatJudge::Forget() {
    FlushRelease();
    keys_.clear();
}

bool KeyRepeatJudge::eventFilter(QObject* watched, QEvent* event) {
    if (resending_) return false;
    switch (event->type()) {
        case QEvent::ShortcutOverride: {
            // A repeat triggers no shortcut: taken here, it goes on as a key press (below).
            auto* key = static_cast<QKeyEvent*>(event);
            if (!watched->isWidgetType() || IsModifier(key->key()) || key->isAutoRepeat() ||
                !IsRepeat(key))
                return false;
            event->accept();
            return true;
        }
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            FlushRelease();
            return false;
        case QEvent::ApplicationDeactivate:
            Forget();
            return false;
        default:
            return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    // The window system's key event reaches the window first, which hands the same event on to
    // its focused widget: it is judged there, once.
    if (IsModifier(key->key()) || !watched->isWidgetType()) return false;
    // A key event that a widget ignored goes on to its parents, through this filter again.
    if (event == judged_ && judgedReceiver_ != watched && judgedReceiver_ != nullptr &&
        judgedReceiver_->isWidgetType() &&
        static_cast<QWidget*>(watched)->isAncestorOf(static_cast<QWidget*>(judgedReceiver_.data())))
        return false;
    judged_ = event;
    judgedReceiver_ = watched;
    const quint32 code = CodeOf(key);
    const unsigned long time = key->timestamp();
    if (event->type() == QEvent::KeyRelease) {
        FlushRelease();
        KeyState& state = keys_[code];
        state.down = false;
        state.released = true;
        state.lastRelease = time;
        // A repeat's release known as such goes on: the controls ignore it.
        if (key->isAutoRepeat() || !holdReleases_ || time == 0) return false;
        held_ = HeldRelease{watched,
                            code,
                            key->key(),
                            key->modifiers(),
                            key->nativeScanCode(),
                            key->nativeVirtualKey(),
                            key->nativeModifiers(),
                            key->text(),
                            time};
        releaseTimer_.start();
        return true;
    }
    const bool repeat = IsRepeat(key);
    if (held_ && repeat && held_->code == code) {
        held_.reset();  // the release was the server's, between two repeats
        releaseTimer_.stop();
    } else {
        FlushRelease();
    }
    KeyState& state = keys_[code];
    state.down = true;
    state.released = false;
    state.lastPress = time;
    if (!repeat || key->isAutoRepeat()) return false;
    Resend(watched, key);
    return true;
}

}  // namespace ui
