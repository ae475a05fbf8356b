#include "live/web/WebSettings.h"

#include <vector>

#include "live/web/WebSettingsPage.h"

namespace marbloon::web {
namespace {

// Text from one of the page's calls that fill a buffer: none when it has none.
template <class Call>
bool TakeText(Call call, std::string& text) {
  std::vector<char> buffer(1024);
  int length = call(buffer.data(), static_cast<int>(buffer.size()));
  if (length >= static_cast<int>(buffer.size())) {
    buffer.resize(static_cast<std::size_t>(length) + 1);
    length = call(buffer.data(), static_cast<int>(buffer.size()));
  }
  if (length < 0) return false;
  text.assign(buffer.data(), static_cast<std::size_t>(length));
  return true;
}

}  // namespace

WebSettings::WebSettings() {
  marbloon_settings_watch(&pending_);
  std::string stored;
  if (TakeText(marbloon_settings_stored, stored)) {
    const std::string problem = settings_.load(stored);
    // The stored text stays as it was until the player changes a setting: nothing is lost.
    if (!problem.empty())
      marbloon_settings_note(("Some stored settings could not be used (" + problem +
                              "), so they are the defaults for now")
                                 .c_str());
  }
  marbloon_settings_show(settings_.text().c_str(), "");
}

bool WebSettings::takeChanges() {
  if (pending_ == 0) return false;
  pending_ = 0;
  std::string command;
  std::string answer;
  bool changed = false;
  while (TakeText(marbloon_settings_next, command)) {
    Status done = settings_.change(command);
    changed = changed || done.ok();
    answer = done ? "" : done.error();
  }
  if (changed) marbloon_settings_store(settings_.text().c_str());
  marbloon_settings_show(settings_.text().c_str(), answer.c_str());
  return changed;
}

}  // namespace marbloon::web
