// What every window test needs: message boxes answered by script, a fresh
// working directory and a fresh settings record per test.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include "capture/capture_settings.h"
#include "tests/support/test_support.h"

class QWidget;

namespace talvik::test {

// Installed while it lives: records every box and answers from a queue (OK,
// or No for a yes/no question, once the queue is empty).
class ScriptedMessageBoxes {
 public:
  struct Box {
    int type;
    std::string caption;
    std::string text;
  };

  ScriptedMessageBoxes();
  ~ScriptedMessageBoxes();
  ScriptedMessageBoxes(const ScriptedMessageBoxes&) = delete;
  ScriptedMessageBoxes& operator=(const ScriptedMessageBoxes&) = delete;

  void QueueAnswer(int code) { answers_.push_back(code); }
  const std::vector<Box>& boxes() const { return boxes_; }
  QStringList texts() const;
  void clear() { boxes_.clear(); }

 private:
  std::deque<int> answers_;
  std::vector<Box> boxes_;
};

// A temporary working directory, a settings record at its construction
// values, log paths that follow the new directory.
class UiTestEnvironment {
 public:
  UiTestEnvironment();
  ~UiTestEnvironment();
  const std::filesystem::path& dir() const { return dir_->path(); }

 private:
  std::unique_ptr<TempDir> dir_;
};

// Field-by-field equality of two records (the record has no operator==).
bool SameSettings(const CaptureSettings& a, const CaptureSettings& b);
// The names of the fields that differ, for failure messages.
QStringList DifferentFields(const CaptureSettings& a, const CaptureSettings& b);

// Runs `action` on the modal dialog that opens next (polled from the event
// loop); for code that calls exec().
void WhenModalOpens(std::function<void(QWidget* dialog)> action);

}  // namespace talvik::test
