/*
 * Builds the bash completion script by filling two gaps in a fixed template from the option table.
 * One gap takes the case arms, which pair the names of the options of one value kind with the
 * shell code that completes such a value; the other takes the plain list of option names. Options
 * without a value get no arm, so the word after one falls to the template's last arm, which offers
 * options or host names. An option added to the table therefore reaches the script without a
 * change here.
 */
#include "cli/completion.hpp"

#include <string_view>

#include "cli/option_table.hpp"

namespace ds {
namespace {

// @OPTIONS@ becomes every option's names; @INTERFACE@, @FILE@ and @NUMBER@ the case patterns of
// the options whose values are of that kind. The helpers of the bash-completion package are not
// used: the script works without it, and a test drives the function directly.
constexpr std::string_view script =
    R"bash(# bash completion for device-search                      -*- shell-script -*-
# Made from the program's option table when it is built.

# _device_search_add PREFIX PARTIAL WORD...: each WORD that starts with PARTIAL, after PREFIX.
_device_search_add()
{
    local prefix=$1 partial=$2 word
    shift 2
    for word; do
        if [[ $word == "$partial"* ]]; then
            COMPREPLY+=("$prefix$word")
        fi
    done
}

# The interfaces of the caller's own network namespace, which /proc/net/dev lists.
_device_search_interfaces()
{
    local line
    while read -r line; do
        if [[ $line == *:* ]]; then
            printf '%s\n' "${line%%:*}"
        fi
    done </proc/net/dev
}

_device_search()
{
    local cur=${COMP_WORDS[COMP_CWORD]} option= value= prefix= attached= i
    COMPREPLY=()
    ((COMP_CWORD > 0)) || return 0

    # After -- every word is a target.
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} == -- ]]; then
            mapfile -t COMPREPLY < <(compgen -A hostname -- "$cur")
            return 0
        fi
    done

    # The option whose value is being typed: "--name=value", with the = a word of its own where
    # the shell breaks words at it (as it does by default) or not, "-xvalue", or "--name value".
    if [[ $cur == = ]]; then
        option=${COMP_WORDS[COMP_CWORD - 1]} attached=1
    elif ((COMP_CWORD > 1)) && [[ ${COMP_WORDS[COMP_CWORD - 1]} == = ]]; then
        option=${COMP_WORDS[COMP_CWORD - 2]} value=$cur attached=1
    elif [[ $cur == --*=* ]]; then
        option=${cur%%=*} value=${cur#*=} prefix=${cur%%=*}= attached=1
    elif [[ $cur == -[!-]?* ]]; then
        option=${cur:0:2} value=${cur:2} prefix=${cur:0:2} attached=1
    else
        option=${COMP_WORDS[COMP_CWORD - 1]} value=$cur
    fi

    case $option in
@CASES@    *)
        # No value of an option's: an option, or a target.
        if [[ -n $attached ]]; then
            return 0
        fi
        if [[ $cur == -* ]]; then
            _device_search_add "" "$cur" @OPTIONS@
        else
            mapfile -t COMPREPLY < <(compgen -A hostname -- "$cur")
        fi
        ;;
    esac
    return 0
}

complete -F _device_search device-search
)bash";

// What the shell offers for a value of each kind.
constexpr std::string_view interfaceCompletion = R"(        local interfaces
        mapfile -t interfaces < <(_device_search_interfaces)
        _device_search_add "$prefix" "$value" "${interfaces[@]}"
        ;;
)";
// compopt fails when the function is called outside a completion, hence the silenced error.
// compgen sees only the value, so the last step puts back what was typed before it in the same
// word: for "--known=de" it matches "de" and returns "--known=" before each name.
constexpr std::string_view fileCompletion = R"(        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$value")
        COMPREPLY=("${COMPREPLY[@]/#/$prefix}")
        ;;
)";
// A number has no names to offer; the shell must not offer files either.
constexpr std::string_view numberCompletion = "        ;;\n";

// "-t|--timeout|...", the names of the options whose values are of `kind`.
std::string pattern(OptionValue kind) {
  // Empty where no option has this kind. The separator depends on what is already there, so an
  // option without a short name can come first or follow others: the numbers give
  // "-t|--timeout|-n|--limit|--gone-after|--rate".
  std::string names;
  for (const OptionSpec& option : optionTable()) {
    if (option.value != kind) {
      continue;
    }
    if (option.shortName != 0) {
      names += names.empty() ? "-" : "|-";
      names += option.shortName;
    }
    names += names.empty() ? "--" : "|--";
    names += option.longName;
  }
  return names;
}

void replace(std::string& text, std::string_view placeholder, std::string_view with) {
  // Fills the first occurrence only. The placeholder must be there: find would otherwise return
  // npos, and std::string::replace throws std::out_of_range for that position.
  text.replace(text.find(placeholder), placeholder.size(), with);
}

}  // namespace

std::string bashCompletion() {
  std::string cases;
  const std::pair<OptionValue, std::string_view> kinds[] = {
      {OptionValue::interface, interfaceCompletion},
      {OptionValue::file, fileCompletion},
      {OptionValue::number, numberCompletion},
  };
  for (const auto& [kind, completion] : kinds) {
    // A kind that no option uses is left out, since an arm with an empty pattern is a syntax error
    // in bash and would break the whole script.
    if (const std::string names = pattern(kind); !names.empty()) {
      cases += "    ";
      cases += names;
      cases += ")\n";
      cases += completion;
    }
  }
  // Separated by spaces, because the script passes them to _device_search_add as separate words:
  // "-t --timeout -n --limit ...".
  std::string names;
  for (const OptionSpec& option : optionTable()) {
    if (option.shortName != 0) {
      names += '-';
      names += option.shortName;
      names += ' ';
    }
    names += "--";
    names += option.longName;
    names += ' ';
  }
  // Drops the space after the last name; this relies on the table having at least one option.
  names.pop_back();
  std::string text(script);
  replace(text, "@CASES@", cases);
  replace(text, "@OPTIONS@", names);
  return text;
}

}  // namespace ds
