// The two time-stamped trails, Debuglog.txt and log.txt, and the message
// boxes that log their question and answer.
#pragma once

#include <string_view>

namespace talvik {

// printf-style; one entry "\r\n[dd-mm-yyyy hh:mm:ss] text" per call.
void DebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with the text taken as it is ("%" is not a directive).
void DebugLogText(std::string_view text);
void TextLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Shows a box of the given type word, logs request and answer in log.txt
// (and copies in Debuglog.txt); returns the button code.
int MessageAndLog(int type, const char* format, ...) __attribute__((format(printf, 2, 3)));
// An OK box through MessageAndLog.
int AlertAndLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The log paths are fixed on first use; tests that change directory reset them.
void ResetLogPathsForTesting();

}  // namespace talvik
