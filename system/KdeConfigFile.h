#pragma once

#include <QString>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace clipwarden::system {

// Reads and edits one group of a KDE configuration file in KDE's own
// notation: "[Group]" lines, "key=value" entries, values escaped with
// backslashes (\s for a leading or trailing blank, \\, \t, \n, \r). Entries
// with a locale or flags ("key[$e]") are left alone. Editing rewrites only
// the named entries of the group and keeps every other line as it was.
namespace kde_config {

std::map<std::string, std::string> ReadGroup(const QString& path, const std::string& group);

// An entry with no value is deleted. Returns false when the file could not be
// written.
using Edit = std::pair<std::string, std::optional<std::string>>;
bool EditGroup(const QString& path, const std::string& group, const std::vector<Edit>& edits);

// Whether the file exists and has no entry in any group (only group lines,
// blank lines and comments).
bool HoldsNoEntries(const QString& path);

std::string Escape(const std::string& value);
std::string Unescape(const std::string& text);

}  // namespace kde_config
}  // namespace clipwarden::system
