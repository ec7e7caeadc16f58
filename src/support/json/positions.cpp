/*
 * Parses a text once, then ties each recorded span to the address of the value it belongs to, so a
 * later error about that value can be turned into a line and column. Live scopes form a per-thread
 * chain, searched from the innermost outwards. The text is only viewed, so it must outlive its
 * scope.
 */
#include "support/json/positions.hpp"

namespace ostrel::support::json::detail {
namespace {

thread_local const TextScope* innermost = nullptr;

// The spans were recorded in document order; a pre-order walk of the tree
// meets the values in the same order.
void assign(const Value& v, const std::vector<Span>& spans, std::size_t& next,
            std::unordered_map<const Value*, Span>& out) {
  if (next >= spans.size()) return;
  out.emplace(&v, spans[next++]);
  if (v.is_array()) {
    for (const auto& item : v) assign(item, spans, next, out);
  } else if (v.is_object()) {
    for (const auto& entry : v.get_ref<const Value::object_t&>()) assign(entry.second, spans, next, out);
  }
}

}  // namespace

TextScope::TextScope(std::string_view text) : text_(text), parsed_(fail("")), outer_(innermost) {
  std::vector<Span> spans;
  parsed_ = parse_recording(text, &spans);
  if (parsed_.ok()) {
    std::size_t next = 0;
    spans_.reserve(spans.size());
    assign(*parsed_, spans, next, spans_);
  }
  // Linked even when parsing failed; the span map is then empty and lookups pass on to the outer
  // scope. Scopes must end in reverse order of creation, since the destructor simply puts the
  // outer one back.
  innermost = this;
}

TextScope::~TextScope() { innermost = outer_; }

std::string TextScope::position_of(const Value& v, At at) {
  for (const TextScope* scope = innermost; scope != nullptr; scope = scope->outer_) {
    auto it = scope->spans_.find(&v);
    if (it != scope->spans_.end()) {
      return position_text(scope->text_, at == At::mark ? it->second.mark : it->second.end);
    }
  }
  return "";
}

}  // namespace ostrel::support::json::detail
