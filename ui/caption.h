#pragma once
// Captions of frames, option buttons, labels and buttons mark an access key with "&" and show
// "&&" as one "&". Status-bar panels show their text literally.

#include <QString>

namespace ui {

// The text a caption shows: "&&" becomes "&", a single "&" (an access-key mark) disappears.
QString ShownCaption(const QString& caption);

// The caption that shows text as it stands: every "&" doubled.
QString LiteralCaption(const QString& text);

}  // namespace ui
