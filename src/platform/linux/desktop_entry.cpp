/*
 * Builds the text of a desktop entry that makes an executable the handler of a URL scheme, and
 * rewrites mimeapps.list text so that a desktop id becomes the default for a MIME type. Small
 * helpers split the text into lines, trim blanks, and recognise group headers and keys.
 * with_default_application walks the lines once, tracks whether it is inside the first [Default
 * Applications] group, and writes exactly one entry for the MIME type.
 */
#include "platform/linux/desktop_entry.h"

#include <vector>

#include <fmt/format.h>

namespace cvx::platform::linux_ {
namespace {

// The key file's escaping of a string value.
std::string key_file_string(std::string_view text) {
  // Only backslashes are doubled; every other byte passes through unchanged.
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

bool has_control_character(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Rejects bytes below 0x20, which include newline and tab, and DEL; bytes of 0x80 and above,
    // as in UTF-8, are allowed.
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

std::string_view trim(std::string_view text) {
  // Trims spaces, tabs and carriage returns, and returns an empty view when nothing else remains.
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// "a\n\nb" gives "a", "", "b"; a trailing newline adds no empty last line, and empty text gives no
// lines.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool is_group_header(std::string_view line) {
  return trim(line).starts_with('[');
}

bool has_key(std::string_view line, std::string_view key) {
  const auto equals = line.find('=');
  // Spaces around the key are ignored, and a line without '=' never matches.
  return equals != std::string_view::npos && trim(line.substr(0, equals)) == key;
}

}  // namespace

std::string exec_argument(std::string_view argument) {
  std::string out = "\"";
  for (const char c : argument) {
    // Wraps the argument in double quotes and puts a backslash before each of ", `, $ and \, so
    // a$b becomes "a\$b".
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '%') {
      out += "%%";  // a lone % would start a field code
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

core::Result<std::string> desktop_entry_text(std::string_view display_name, std::string_view executable,
                                             std::string_view scheme) {
  if (has_control_character(executable) || has_control_character(display_name) ||
      has_control_character(scheme)) {
    return core::fail("caminho do executável com caracteres de controle");
  }
  // The Exec value goes through both escapes in turn: the backslash that exec_argument puts before
  // a quote is doubled again, giving \\" in the file.
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Exec={} %u\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "MimeType=x-scheme-handler/{};\n",
      key_file_string(display_name), key_file_string(exec_argument(executable)), scheme);
}

// Given "[Added Associations]\nfoo=a;\n" and no defaults group, the result is that text followed
// by a blank line, "[Default Applications]" and "mime=id;", each line ending in a newline.
std::string with_default_application(std::string_view mimeapps, std::string_view mime_type,
                                     std::string_view desktop_id) {
  const std::string entry = fmt::format("{}={};", mime_type, desktop_id);
  const auto lines = split_lines(mimeapps);
  std::vector<std::string> out;
  out.reserve(lines.size() + 3);
  bool in_defaults = false;
  bool seen_defaults = false;
  bool written = false;
  for (const std::string_view line : lines) {
    if (is_group_header(line)) {
      // Leaving the first [Default Applications] without our key: add it at the group's end.
      if (in_defaults && !written) {
        // The entry goes before any trailing blank lines, so it stays next to the group's last key
        // instead of after the gap that separates groups.
        std::size_t at = out.size();
        while (at > 0 && trim(out[at - 1]).empty()) --at;
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), entry);
        written = true;
      }
      // Only the first [Default Applications] group is edited; any later group of that name is
      // passed through unchanged.
      in_defaults = trim(line) == "[Default Applications]" && !seen_defaults;
      seen_defaults = seen_defaults || in_defaults;
      out.emplace_back(line);
      continue;
    }
    if (in_defaults && has_key(line, mime_type)) {
      // An existing key is replaced where it stands, so the order of the group is kept.
      if (!written) out.push_back(entry);
      written = true;  // later duplicates of the key are dropped
      continue;
    }
    out.emplace_back(line);
  }
  // Handles text that ends while still inside the defaults group.
  if (in_defaults && !written) {
    std::size_t at = out.size();
    while (at > 0 && trim(out[at - 1]).empty()) --at;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), entry);
    written = true;
  }
  if (!written) {
    // A blank line separates the new group from non-blank text; empty input gets none.
    if (!out.empty() && !trim(out.back()).empty()) out.emplace_back();
    out.emplace_back("[Default Applications]");
    out.push_back(entry);
  }
  std::string text;
  for (const auto& line : out) {
    text += line;
    // Every line is followed by a newline, so the result always ends with one, and any carriage
    // returns stay inside their lines.
    text += '\n';
  }
  return text;
}

}  // namespace cvx::platform::linux_
