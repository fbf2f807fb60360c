// NSURLComponents and NSRegularExpression off Apple: the generic URI syntax of RFC 3986
// (Appendix B's splitting, then each part checked against its grammar), so that malformed text
// is refused as componentsWithString: refuses it, and std::regex for the patterns the addon
// uses (plain ECMAScript-compatible classes and anchors).
#include <algorithm>
#include <iterator>
#include <regex>

#include "platform/text_api.h"

namespace {

// libstdc++'s default matcher recurses once per character (a long path would overflow a worker
// thread's stack); its polynomial matcher does not, and handles every pattern without
// back-references.
#if defined(__GLIBCXX__)
constexpr auto kRegexSyntax = std::regex::ECMAScript | std::regex_constants::__polynomial;
#else
// The polynomial flag is an extension of libstdc++, so other libraries get the plain grammar.
constexpr auto kRegexSyntax = std::regex::ECMAScript;
#endif

// Explicit ASCII ranges keep these tests independent of the process locale and well defined for
// negative char values.
bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool isUnreserved(char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
  return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' ||
         c == '+' || c == ',' || c == ';' || c == '=';
}

// Every character is unreserved, a sub-delimiter, one of `extra`, or starts a valid
// percent-encoded octet.
bool isEncodedText(std::string_view text, std::string_view extra) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Two hex digits must follow the percent sign: "%41" passes, while "%4" and "%zz" are
      // refused. The extra step of two then skips the digits.
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
      i += 2;
      continue;
    }
    if (!isUnreserved(c) && !isSubDelim(c) && extra.find(c) == std::string_view::npos)
      return false;
  }
  return true;
}

// The first character must be a letter, so "h2" is a scheme and "2h" is not.
bool isScheme(std::string_view text) {
  if (text.empty() || !isAlpha(text.front())) return false;
  for (char c : text)
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

// A user name may not hold a bare colon, because the first colon ends it; a password may.
bool isUserInfoPart(std::string_view text, bool allowColon) {
  return isEncodedText(text, allowColon ? ":" : "");
}
bool isRegName(std::string_view text) { return isEncodedText(text, ""); }
bool isIpLiteral(std::string_view text) {
  // Three characters are the least that leave something between the brackets, so "[]" is refused.
  if (text.size() < 3 || text.front() != '[' || text.back() != ']') return false;
  for (char c : text.substr(1, text.size() - 2))
    if (!isHex(c) && c != ':' && c != '.' && c != 'v' && c != 'V' && !isUnreserved(c) &&
        !isSubDelim(c))
      return false;
  return true;
}
bool isPath(std::string_view text) { return isEncodedText(text, ":@/"); }
// A question mark may appear again after the one that starts the query, as in "a?b?c".
bool isQueryOrFragment(std::string_view text) { return isEncodedText(text, ":@/?"); }

// Port digits as a number; values past any real port saturate (they are never 443).
std::optional<std::int64_t> portValue(std::string_view digits) {
  // A colon with nothing after it is accepted as having no port.
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  // The cap is applied at every digit, so the product cannot overflow however long the text is.
  // The caller must already have checked that all characters are digits.
  for (char c : digits) value = std::min<std::int64_t>(value * 10 + (c - '0'), 1'000'000'000);
  return value;
}

// Fills parts as it goes, so after a false result they may be half set; parseUrlComponents then
// drops the whole object.
bool parseAuthority(std::string_view authority, UrlComponents& parts) {
  // The last '@' ends the user information. In "a@b@c" the user would be "a@b", which is then
  // refused because '@' has to be percent-encoded there.
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userInfo = authority.substr(0, at);
    // The first colon splits: "me:a:b" gives user "me" and password "a:b". Without a colon the
    // substr below takes everything as the user.
    const std::size_t colon = userInfo.find(':');
    const std::string_view user = userInfo.substr(0, colon);
    if (!isUserInfoPart(user, false)) return false;
    parts.user = std::string(user);
    if (colon != std::string_view::npos) {
      const std::string_view password = userInfo.substr(colon + 1);
      if (!isUserInfoPart(password, true)) return false;
      parts.password = std::string(password);
    }
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  bool hasPort = false;
  // Brackets are handled first because the colons inside them do not start a port: "[::1]:8080"
  // gives host "[::1]", brackets included, and port 8080.
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      // Only a port may follow the closing bracket.
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      hasPort = true;
    }
    if (!isIpLiteral(host)) return false;
  } else {
    // The first colon ends the host, so a second one lands in the port text and fails the digit
    // check below.
    const std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      hasPort = true;
    }
    if (!isRegName(host)) return false;
  }
  if (hasPort) {
    for (char c : port)
      if (!isDigit(c)) return false;
    parts.port = portValue(port);
  }
  parts.host = std::string(host);
  return true;
}

}  // namespace

// Parts are cut off in an order that keeps delimiters unambiguous: fragment, query, scheme,
// authority, and what remains is the path. One bad part refuses the whole text.
std::optional<UrlComponents> platform::parseUrlComponents(std::string_view text) {
  // Only visible ASCII appears in a URI; anything else (spaces, controls, other scripts) is
  // refused rather than guessed at.
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
      return std::nullopt;

  UrlComponents parts;
  std::string_view rest = text;
  // RFC 3986 Appendix B: ^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\?([^#]*))?(#(.*))?
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    const std::string_view fragment = rest.substr(hash + 1);
    if (!isQueryOrFragment(fragment)) return std::nullopt;
    parts.fragment = std::string(fragment);
    // With the fragment gone, a '?' inside it can no longer be taken for the start of a query.
    rest = rest.substr(0, hash);
  }
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    const std::string_view query = rest.substr(question + 1);
    if (!isQueryOrFragment(query)) return std::nullopt;
    parts.query = std::string(query);
    rest = rest.substr(0, question);
  }
  // In "//host:80/x" a slash precedes the colon, so no scheme is read and the colon is left for
  // the authority. A leading colon gives an empty scheme, which is refused.
  const std::size_t colon = rest.find(':');
  if (colon != std::string_view::npos && rest.substr(0, colon).find('/') == std::string_view::npos) {
    // A colon before any slash ends a scheme; in a relative path it is not allowed.
    const std::string_view scheme = rest.substr(0, colon);
    if (!isScheme(scheme)) return std::nullopt;
    parts.scheme = std::string(scheme);
    rest.remove_prefix(colon + 1);
  }
  // Without the two slashes the host stays unset and the remainder is all path, as in
  // "mailto:a@b".
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    // A slash is the only end to look for, since query and fragment are already gone. It stays
    // with the path, and without one the path is empty.
    const std::size_t slash = rest.find('/');
    if (!parseAuthority(rest.substr(0, slash), parts)) return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  if (!isPath(rest)) return std::nullopt;
  parts.path = std::string(rest);
  return parts;
}

// The reverse of parseUrlComponents. The fields may have been set by hand, so each is checked
// against its grammar again before it is written.
std::optional<std::string> platform::urlComponentsString(const UrlComponents& parts) {
  std::string text;
  if (parts.scheme) {
    if (!isScheme(*parts.scheme)) return std::nullopt;
    text += *parts.scheme + ":";
  }
  // Any one of these four calls for the "//", even when the host itself is unset.
  const bool authority = parts.host || parts.user || parts.password || parts.port;
  if (authority) {
    text += "//";
    if (parts.user || parts.password) {
      if (parts.user) {
        if (!isUserInfoPart(*parts.user, false)) return std::nullopt;
        text += *parts.user;
      }
      // A password without a user is written with its colon, as in "//:secret@host".
      if (parts.password) {
        if (!isUserInfoPart(*parts.password, true)) return std::nullopt;
        text += ":" + *parts.password;
      }
      text += "@";
    }
    if (parts.host) {
      if (!isRegName(*parts.host) && !isIpLiteral(*parts.host)) return std::nullopt;
      text += *parts.host;
    }
    if (parts.port) {
      if (*parts.port < 0) return std::nullopt;
      text += ":" + std::to_string(*parts.port);
    }
    // After an authority the path is empty or absolute.
    if (!parts.path.empty() && parts.path.front() != '/') return std::nullopt;
  } else if (parts.path.starts_with("//")) {
    // Without an authority, a path starting with two slashes would be read back as a host.
    return std::nullopt;
  }
  if (!isPath(parts.path)) return std::nullopt;
  text += parts.path;
  // Set but empty differs from unset: an empty query still writes its '?', as parsing "a?"
  // expects.
  if (parts.query) {
    if (!isQueryOrFragment(*parts.query)) return std::nullopt;
    text += "?" + *parts.query;
  }
  if (parts.fragment) {
    if (!isQueryOrFragment(*parts.fragment)) return std::nullopt;
    text += "#" + *parts.fragment;
  }
  return text;
}

// Counts matches that do not overlap: "a+" in "aab a" gives 2. No match gives 0, while -1 means
// the pattern was refused or the matcher gave up.
std::int64_t platform::regularExpressionMatchCount(std::string_view pattern,
                                                   std::string_view text) {
  try {
    const std::regex expression(std::string(pattern), kRegexSyntax);
    // The iterators point into this string and into the expression, so both must be named objects
    // that outlive the count.
    const std::string subject(text);
    return std::distance(std::sregex_iterator(subject.begin(), subject.end(), expression),
                         std::sregex_iterator());
  } catch (const std::regex_error&) {
    return -1;
  }
}
