#include "system/KdeConfigFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <sstream>

namespace clipwarden::system::kde_config {
namespace {

std::vector<std::string> ReadLines(const QString& path) {
  QFile file(path);
  std::vector<std::string> lines;
  if (!file.open(QIODevice::ReadOnly)) return lines;
  std::istringstream text(file.readAll().toStdString());
  for (std::string line; std::getline(text, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

bool IsGroupLine(const std::string& line) { return !line.empty() && line.front() == '['; }

// The key of an entry line, empty for comments, blank lines and entries
// with flags or locales.
std::string EntryKey(const std::string& line) {
  if (line.empty() || line.front() == '#') return {};
  const auto equals = line.find('=');
  if (equals == std::string::npos) return {};
  std::string key = line.substr(0, equals);
  while (!key.empty() && key.back() == ' ') key.pop_back();
  if (key.find('[') != std::string::npos) return {};
  return key;
}

std::string EntryValue(const std::string& line) {
  std::string value = line.substr(line.find('=') + 1);
  value.erase(0, value.find_first_not_of(' '));
  return Unescape(value);
}

}  // namespace

std::string Escape(const std::string& value) {
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\') {
      text += "\\\\";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\t') {
      text += "\\t";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c == ' ' && (i == 0 || i + 1 == value.size())) {
      text += "\\s";
    } else {
      text += c;
    }
  }
  return text;
}

std::string Unescape(const std::string& text) {
  std::string value;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      value += text[i];
      continue;
    }
    switch (text[++i]) {
      case 's':
        value += ' ';
        break;
      case 't':
        value += '\t';
        break;
      case 'n':
        value += '\n';
        break;
      case 'r':
        value += '\r';
        break;
      case '\\':
        value += '\\';
        break;
      default:
        value += '\\';
        value += text[i];
        break;
    }
  }
  return value;
}

std::map<std::string, std::string> ReadGroup(const QString& path, const std::string& group) {
  std::map<std::string, std::string> entries;
  const std::string header = "[" + group + "]";
  bool inside = false;
  for (const std::string& line : ReadLines(path)) {
    if (IsGroupLine(line)) {
      inside = line == header;
    } else if (const std::string key = EntryKey(line); inside && !key.empty()) {
      entries[key] = EntryValue(line);
    }
  }
  return entries;
}

bool HoldsNoEntries(const QString& path) {
  if (!QFileInfo::exists(path)) return false;
  const std::vector<std::string> lines = ReadLines(path);
  return std::none_of(lines.begin(), lines.end(), [](const std::string& line) {
    const auto first = line.find_first_not_of(" \t");
    return first != std::string::npos && line[first] != '#' && !IsGroupLine(line);
  });
}

bool EditGroup(const QString& path, const std::string& group, const std::vector<Edit>& edits) {
  const std::string header = "[" + group + "]";
  std::vector<std::string> lines = ReadLines(path);
  auto group_begin = std::find(lines.begin(), lines.end(), header);
  if (group_begin == lines.end()) {
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    lines.push_back(header);
    group_begin = lines.end() - 1;
  }
  const auto old_end = std::find_if(group_begin + 1, lines.end(), IsGroupLine);
  // Drop the group's old entries for the edited keys, then add the new ones
  // after its last entry.
  const auto kept_end = std::remove_if(group_begin + 1, old_end, [&](const std::string& line) {
    const std::string key = EntryKey(line);
    return std::any_of(edits.begin(), edits.end(), [&](const Edit& e) { return e.first == key; });
  });
  auto group_end = lines.erase(kept_end, old_end);
  while (group_end != group_begin + 1 && (group_end - 1)->empty()) --group_end;
  for (const auto& [key, value] : edits) {
    if (value) group_end = lines.insert(group_end, key + "=" + Escape(*value)) + 1;
  }

  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  file.write(text.data(), static_cast<qint64>(text.size()));
  return file.commit();
}

}  // namespace clipwarden::system::kde_config
