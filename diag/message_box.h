// Modal message boxes go through one replaceable presenter: the window shows
// a real box, tests answer by script, the headless program uses the terminal.
#pragma once

#include <functional>
#include <string>

namespace talvik {

// Type word: the button set in the low four bits, an icon in the next four.
inline constexpr int kMbOk = 0x0;
inline constexpr int kMbOkCancel = 0x1;
inline constexpr int kMbYesNoCancel = 0x3;
inline constexpr int kMbYesNo = 0x4;
inline constexpr int kMbButtonMask = 0xF;
inline constexpr int kMbIconMask = 0xF0;
inline constexpr int kMbIconStop = 0x10;
inline constexpr int kMbIconQuestion = 0x20;
inline constexpr int kMbIconExclamation = 0x30;
inline constexpr int kMbIconInformation = 0x40;

// Codes of the button that closed the box.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// The icon a box of this type shows: the type's own icon bits, or when it
// has none, an exclamation for OK and OK/Cancel and a question for the Yes/No sets.
int MessageBoxIcon(int type);

// Shows the box and returns the button code. `caption` is the application title.
using MessageBoxPresenter =
    std::function<int(int type, const std::string& caption, const std::string& text)>;

// An empty presenter restores the default one, which writes the text to
// standard error and answers OK (or No for a Yes/No question).
void SetMessageBoxPresenter(MessageBoxPresenter presenter);
int PresentMessageBox(int type, const std::string& text);

// The caption of every box: the program's file name without extension.
void SetApplicationTitle(std::string title);
const std::string& ApplicationTitle();

}  // namespace talvik
