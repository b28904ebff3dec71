// A program's options as a table, one row per option: the parsing finds an option's row by its
// name, and the help text is made from the same rows, so that adding an option is adding a row.
// Plain C++, header only. varnex-fetch and varnex-fleet walk their arguments with
// ApplyArguments; the diff and the simulator keep loops of their own (their messages and their
// "--" differ).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnex::cmdline {

// How an option shows in a synopsis line: not at all, as "[--name VALUE]" of its own, or inside
// the brackets of the option before it ("[--values [--in-flight N]]").
enum class InSynopsis { No, Own, WithPrevious };

template <class Target>
struct OptionRow {
  std::string name;   // "--port"
  std::string alias;  // a short form such as "-q"; empty when there is none
  std::string value;  // the value's name in the help ("N"); empty for an option without a value
  std::string help;   // what the option does: lines split by '\n'
  InSynopsis synopsis = InSynopsis::Own;
  // The value as the synopsis shows it, when it is not `value` ("text|json").
  std::string synopsisValue;
  // The forms of the command line the option belongs to, one bit each, for programs whose
  // synopsis has more than one line.
  unsigned forms = 1;
  // Sets what the option gives (value is empty for an option without one); returns the message
  // that refuses the value, or nothing.
  std::function<std::optional<std::string>(Target&, const std::string& value)> apply;

  bool TakesValue() const { return !value.empty(); }
  bool Named(std::string_view text) const {
    return text == name || (!alias.empty() && text == alias);
  }
  // "--port N", as the help's left column shows it.
  std::string Label() const { return value.empty() ? name : name + " " + value; }
};

template <class Target>
const OptionRow<Target>* FindOption(const std::vector<OptionRow<Target>>& rows,
                                    std::string_view text) {
  for (const OptionRow<Target>& row : rows)
    if (row.Named(text)) return &row;
  return nullptr;
}

inline std::string Quoted(std::string_view text) {
  std::string out = "'";
  out.append(text);
  out += '\'';
  return out;
}

// The arguments in order: "--name value" or "--name=value" for an option with a value, a flag
// alone; anything else, and everything after "--", is an operand. `applied` hears the name of
// each option taken. Stops at the first refusal (an unknown option, a missing value, the row's
// own) and returns its message.
template <class Target>
std::optional<std::string> ApplyArguments(
    const std::vector<OptionRow<Target>>& rows, const std::vector<std::string>& args,
    Target& target, std::vector<std::string>& operands,
    const std::function<void(const std::string& name)>& applied = {}) {
  bool optionsEnd = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> value;
    if (const std::size_t eq = arg.find('='); eq != std::string::npos && arg.starts_with("--")) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const OptionRow<Target>* row = FindOption(rows, name);
    if (row == nullptr || (!row->TakesValue() && value)) return "unknown option " + Quoted(name);
    if (row->TakesValue() && !value) {
      if (i + 1 >= args.size()) return name + " needs a value";
      value = args[++i];
    }
    if (applied) applied(name);
    if (std::optional<std::string> refused = row->apply(target, value.value_or(""))) return refused;
  }
  return std::nullopt;
}

// The bracketed synopsis items of the rows, in their order: "[--port N]", "[--quiet]",
// "[--values [--in-flight N]]". Rows for which `include` is false are left out; `valueNames`
// shows each value by its name in the help ("FORMAT"), not by `synopsisValue`.
template <class Target, class Include>
std::vector<std::string> SynopsisItems(const std::vector<OptionRow<Target>>& rows, Include include,
                                       bool valueNames = false) {
  std::vector<std::string> items;
  for (const OptionRow<Target>& row : rows) {
    if (row.synopsis == InSynopsis::No || !include(row)) continue;
    std::string item = row.name;
    if (row.TakesValue())
      item += " " + (row.synopsisValue.empty() || valueNames ? row.value : row.synopsisValue);
    if (row.synopsis == InSynopsis::WithPrevious && !items.empty()) {
      items.back().insert(items.back().size() - 1, " [" + item + "]");
      continue;
    }
    items.push_back("[" + item + "]");
  }
  return items;
}

// One synopsis: `lead` ("Usage: varnex-fetch") and the items after it, wrapped before `width`
// columns with continuation lines indented under the first item.
inline std::string WrapSynopsis(const std::string& lead, const std::vector<std::string>& items,
                                std::size_t width = 80) {
  const std::string indent(lead.size() + 1, ' ');
  std::string out = lead;
  std::size_t lineLength = lead.size();
  for (const std::string& item : items) {
    if (lineLength + 1 + item.size() > width && lineLength > indent.size()) {
      out += "\n" + indent + item;
      lineLength = indent.size() + item.size();
    } else {
      out += " " + item;
      lineLength += 1 + item.size();
    }
  }
  return out + "\n";
}

// The help's list of options: each label at `indent`, its help beside it from column `column`
// (on the next line when the label reaches it), further help lines under it.
template <class Target>
std::string OptionLines(const std::vector<OptionRow<Target>>& rows, std::size_t column,
                        std::size_t indent = 2) {
  std::string out;
  for (const OptionRow<Target>& row : rows) {
    if (row.help.empty()) continue;
    std::string line = std::string(indent, ' ') + row.Label();
    std::string_view help = row.help;
    bool first = true;
    while (true) {
      const std::size_t end = help.find('\n');
      const std::string_view piece = help.substr(0, end);
      if (first && line.size() + 1 > column) {
        out += line + "\n";
        line.clear();
      }
      line.resize(column, ' ');
      line += piece;
      out += line + "\n";
      line.clear();
      first = false;
      if (end == std::string_view::npos) break;
      help.remove_prefix(end + 1);
    }
  }
  return out;
}

}  // namespace varnex::cmdline
