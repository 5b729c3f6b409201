#pragma once
// A held key presses once. The X server repeats a held key; Qt's X11 backend marks a repeat only
// when the repeat's press is already in its queue as it reads the release before it, so on a
// busy machine some repeats arrive as new presses, and a held Space or Return would press a
// button again and again. Here every key's own history decides: a press of a key that is still
// down (the server's detectable auto-repeat sends no release between repeats), or a press at the
// same server time as the key's last release or within a few milliseconds of it, is a repeat.
// Such a press is delivered marked as an auto-repeat, and no shortcut takes it, so the controls
// that act once per key-down (buttons, Enter, the plot's Space) ignore it, while those that
// repeat (scroll bars, text) still repeat.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <map>
#include <optional>

class QKeyEvent;

namespace ui {

// Installs the judge on the application (once) and, on X11, asks the server for detectable
// auto-repeat on Qt's connection. Call after the QApplication exists.
void InstallKeyRepeat();

// Whether the X server agreed to send no release between a held key's repeats (false on any
// platform other than X11, or with a server without the keyboard extension).
bool DetectableAutoRepeat();

class KeyRepeatJudge : public QObject {
    Q_OBJECT

  public:
    // A release followed by a press of the same key within this many milliseconds of server
    // time is the server's auto-repeat: no hand lets go of a key and presses it again so fast.
    static constexpr unsigned long RepeatGapMs = 12;
    // A key marked down whose next press comes this long after its last one has lost its
    // release (it went to another window): the press is a new one.
    static constexpr unsigned long LostReleaseMs = 1500;
    // Without detectable auto-repeat, a release waits this long (or for the next key or mouse
    // event) for the press that would make it part of a repeat.
    static constexpr int ReleaseWaitMs = 40;

    // releasesBetweenRepeats: the server sends a release before each repeated press (no
    // detectable auto-repeat), so a release is held back until it is known not to be one.
    KeyRepeatJudge(QObject* parent, bool releasesBetweenRepeats);

    bool eventFilter(QObject* watched, QEvent* event) override;

    // Delivers a release held back, if there is one.
    void FlushRelease();
    void SetReleasesBetweenRepeats(bool on) { holdReleases_ = on; }

  private:
    struct KeyState {
        bool down = false;
        unsigned long lastPress = 0;  // server time of the last press or repeat, 0: none
        unsigned long lastRelease = 0;
        bool released = false;
    };
    struct HeldRelease {
        QPointer<QObject> receiver;
        quint32 code = 0;
        int key = 0;
        Qt::KeyboardModifiers modifiers;
        quint32 scanCode = 0, virtualKey = 0, nativeModifiers = 0;
        QString text;
        unsigned long time = 0;
    };

    static quint32 CodeOf(const QKeyEvent* key);
    bool IsRepeat(const QKeyEvent* key) const;
    void Resend(QObject* receiver, const QKeyEvent* key);
    void Forget();

    std::map<quint32, KeyState> keys_;
    std::optional<HeldRelease> held_;
    QTimer releaseTimer_;
    bool holdReleases_;
    bool resending_ = false;
    // The key event last judged and where it was delivered, so that its way up to the parents
    // is not judged again.
    const QEvent* judged_ = nullptr;
    QPointer<QObject> judgedReceiver_;
};

}  // namespace ui
