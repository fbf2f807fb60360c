// The JSON fixture format of FIXTURES.md, read into the world.
#include <initializer_list>
#include <limits>
#include <utility>

#include "platform/simulated/world.h"

namespace simulated {

namespace {

// Stores the message and returns false, so a reader that returns bool can reject its input in one
// statement. parseValue can't use the result that way: false is a bool, which an AxValue can hold,
// so it calls fail and then returns std::nullopt itself.
bool fail(std::string& error, std::string message) {
  error = std::move(message);
  return false;
}

// Rejects a non-object first, then the first key outside the allowed list, so that a misspelt key
// is reported rather than ignored: "titel" in an element gives: unknown key "titel" in element.
// Callers run it before they look keys up. It checks names only; whether a key is present and has
// the right type is left to the caller.
bool onlyKeys(const Json& object, std::initializer_list<std::string_view> allowed,
              std::string_view what, std::string& error) {
  if (!object.is_object()) return fail(error, std::string(what) + " must be an object");
  for (const auto& item : object.items()) {
    // A "comment" key with any content is accepted in each object checked here, which gives
    // fixtures a place for notes in a format that has none.
    bool known = item.key() == "comment";
    for (std::string_view key : allowed) known = known || item.key() == key;
    if (!known) return fail(error, "unknown key \"" + item.key() + "\" in " + std::string(what));
  }
  return true;
}

// A number, or "NaN", "Infinity" or "-Infinity" for the values JSON cannot write.
bool readNumberValue(const Json& json, double& out) {
  if (json.is_number()) {
    out = json.get<double>();
    return true;
  }
  // Anything that is neither a number nor a string becomes the empty text, which matches none of
  // the three names and so ends in the false return.
  const std::string text = json.is_string() ? json.get<std::string>() : "";
  if (text == "NaN") out = std::numeric_limits<double>::quiet_NaN();
  else if (text == "Infinity") out = std::numeric_limits<double>::infinity();
  else if (text == "-Infinity") out = -std::numeric_limits<double>::infinity();
  else return false;
  return true;
}

// A missing key and a value of the wrong kind give the same message. The "or" stops at a missing
// key, so the end iterator is not dereferenced.
bool readNumber(const Json& object, const char* key, double& out, std::string& error) {
  auto it = object.find(key);
  if (it == object.end() || !readNumberValue(*it, out))
    return fail(error, std::string("\"") + key + "\" must be a number, \"NaN\", \"Infinity\" or \"-Infinity\"");
  return true;
}

// Tests for an integer, not just a number, so 3 passes and 3.0 is refused. The output is written
// after the check, so a failed read leaves the caller's default in place.
bool readInteger(const Json& json, std::int64_t& out, std::string_view what, std::string& error) {
  if (!json.is_number_integer()) return fail(error, std::string(what) + " must be an integer");
  out = json.get<std::int64_t>();
  return true;
}

bool readString(const Json& json, std::string& out, std::string_view what, std::string& error) {
  if (!json.is_string()) return fail(error, std::string(what) + " must be a string");
  out = json.get<std::string>();
  return true;
}

// A typed value whose one key besides "type" is the string `key`.
bool readOnlyStringField(const Json& json, const char* key, std::string_view what, std::string& out,
                         std::string& error) {
  if (!onlyKeys(json, {"type", key}, what, error)) return false;
  // The presence test has to come before json[key]: on a const Json, operator[] with a missing key
  // is undefined behaviour instead of an insertion. The same pairing of contains and operator[]
  // recurs throughout the parsers below.
  if (!json.contains(key)) return fail(error, std::string("\"") + key + "\" must be a string");
  return readString(json[key], out, std::string("\"") + key + "\"", error);
}

// Reads the compact array form used for frames and bounds: [10, 20, 300, 200] gives origin (10,
// 20) and size 300 by 200. The typed {"type": "rect"} object belongs to parseValue. Here the four
// entries must be plain numbers; "NaN" and "Infinity" are refused.
bool readRect(const Json& json, AxRect& rect, std::string_view what, std::string& error) {
  if (!json.is_array() || json.size() != 4)
    return fail(error, std::string(what) + " must be [x, y, width, height]");
  for (const Json& item : json)
    if (!item.is_number()) return fail(error, std::string(what) + " must hold numbers");
  rect = AxRect{{json[0].get<double>(), json[1].get<double>()},
                {json[2].get<double>(), json[3].get<double>()}};
  return true;
}

// Combines "hung" and "latencyMs" into one optional. With neither key, or with only "hung": false,
// the optional stays as it came in. It should come in empty, because a latency that is already set
// keeps "latencyMs" from being stored.
bool readLatency(const Json& definition, std::optional<double>& latency, std::string& error) {
  if (auto hung = definition.find("hung"); hung != definition.end()) {
    if (!hung->is_boolean()) return fail(error, "\"hung\" must be a boolean");
    if (hung->get<bool>()) latency = kHung;
  }
  if (auto ms = definition.find("latencyMs"); ms != definition.end()) {
    if (!ms->is_number() || ms->get<double>() < 0)
      return fail(error, "\"latencyMs\" must be a number >= 0");
    // A true "hung" has already filled the optional and wins, yet "latencyMs" is still checked:
    // {"hung": true, "latencyMs": 50} yields kHung, while a negative latencyMs fails either way.
    if (!latency) latency = ms->get<double>();
  }
  return true;
}

bool readActivation(const Json& json, Activation& activation, std::string& error) {
  const std::string text = json.is_string() ? json.get<std::string>() : "";
  if (text == "accept") activation = Activation::Accept;
  else if (text == "ignore") activation = Activation::Ignore;
  else if (text == "refuse") activation = Activation::Refuse;
  else return fail(error, "\"activation\" must be \"accept\", \"ignore\" or \"refuse\"");
  return true;
}

// Element definition shorthands for the common attributes.
constexpr std::pair<std::string_view, std::string_view> kShorthands[] = {
    {"role", "AXRole"},
    {"subrole", "AXSubrole"},
    {"title", "AXTitle"},
    {"value", "AXValue"},
    {"description", "AXDescription"},
    {"help", "AXHelp"},
    {"identifier", "AXIdentifier"},
    {"enabled", "AXEnabled"},
    {"focused", "AXFocused"},
    {"selected", "AXSelected"},
    {"minimized", "AXMinimized"},
};

// An attribute whose value is still raw JSON. buildNodes collects these and addElementTree parses
// them once the whole tree exists, so that a value can refer to an element defined later in the
// same tree, or to one that contains it.
struct PendingAttribute {
  // The node's number rather than a pointer, so the entry does not depend on where the node is
  // stored while more nodes are being added.
  std::uint64_t node;
  std::string attribute;
  Json value;
};

// Creates the node for one definition, then calls itself for the children. Each stored node's
// number goes into created before those of its descendants, and both addElementTree and eraseNodes
// rely on that order. On failure the nodes made so far stay in the world, and the caller must
// remove them through created.
bool buildNodes(World& w, const Json& definition, ProcessId pid, std::uint64_t parent,
                std::vector<std::uint64_t>& created, std::vector<PendingAttribute>& attributes,
                std::string& error) {
  if (!onlyKeys(definition,
                {"id", "role", "subrole", "title", "value", "description", "help", "identifier",
                 "enabled", "focused", "selected", "minimized", "frame", "attributes",
                 "settable", "actions", "children", "latencyMs", "hung", "scrollArea"},
                "element", error))
    return false;

  Node node;
  node.id = w.nextNode++;
  node.pid = pid;
  node.parent = parent;
  if (auto id = definition.find("id"); id != definition.end()) {
    if (!readString(*id, node.name, "element \"id\"", error)) return false;
    // Names are unique across the whole world, not per application, because references look them
    // up in the single w.names map.
    if (w.names.count(node.name)) return fail(error, "duplicate element id \"" + node.name + "\"");
    w.names[node.name] = node.id;
  }
  if (!readLatency(definition, node.latencyMs, error)) return false;
  if (auto area = definition.find("scrollArea"); area != definition.end()) {
    if (!onlyKeys(*area, {"visibleChildrenOnly"}, "\"scrollArea\"", error)) return false;
    node.scrollArea = true;
    if (auto visible = area->find("visibleChildrenOnly"); visible != area->end()) {
      if (!visible->is_boolean()) return fail(error, "\"visibleChildrenOnly\" must be a boolean");
      node.visibleChildrenOnly = visible->get<bool>();
    }
  }

  // Shorthand values go through parseValue like other attributes and are not checked against a
  // type: "value": 5 is stored as an integer and "value": "5" as a string.
  for (const auto& [key, attribute] : kShorthands)
    if (auto it = definition.find(std::string(key)); it != definition.end())
      attributes.push_back({node.id, std::string(attribute), *it});
  // The frame becomes two attributes, written straight to the node since they hold no references:
  // [10, 20, 300, 200] sets AXPosition to (10, 20) and AXSize to 300 by 200.
  if (auto frame = definition.find("frame"); frame != definition.end()) {
    AxRect rect;
    if (!readRect(*frame, rect, "\"frame\"", error)) return false;
    node.attributes["AXPosition"] = rect.origin;
    node.attributes["AXSize"] = rect.size;
  }
  // Explicit attributes are queued after the shorthands, and the queue is applied in order, so
  // "attributes": {"AXTitle": "B"} replaces "title": "A". An explicit AXPosition likewise replaces
  // the one from "frame", which is already on the node by then. Names are taken as written, so a
  // "comment" key in this object becomes an attribute.
  if (auto explicitAttributes = definition.find("attributes"); explicitAttributes != definition.end()) {
    if (!explicitAttributes->is_object()) return fail(error, "\"attributes\" must be an object");
    for (const auto& item : explicitAttributes->items())
      attributes.push_back({node.id, item.key(), item.value()});
  }
  for (const char* list : {"settable", "actions"}) {
    auto it = definition.find(list);
    if (it == definition.end()) continue;
    if (!it->is_array()) return fail(error, std::string("\"") + list + "\" must be an array");
    for (const Json& name : *it) {
      std::string text;
      if (!readString(name, text, std::string("an entry of \"") + list + "\"", error)) return false;
      if (std::string_view(list) == "settable") node.settable.insert(text);
      else node.actions.push_back(text);
    }
  }

  // Saved first because the node is moved into the map on the next line, and its fields are not to
  // be read after that.
  const std::uint64_t id = node.id;
  w.nodes[id] = std::move(node);
  created.push_back(id);
  // The parent is looked up afresh and used at once, so no pointer is held while the recursion
  // adds nodes. Appending here, before the child's own children are built, keeps siblings in
  // fixture order. For an application's root the parent is 0 and there is normally nothing to
  // link.
  if (Node* parentNode = findNode(w, parent)) parentNode->children.push_back(id);

  if (auto children = definition.find("children"); children != definition.end()) {
    if (!children->is_array()) return fail(error, "\"children\" must be an array");
    for (const Json& child : *children)
      if (!buildNodes(w, child, pid, id, created, attributes, error)) return false;
  }
  return true;
}

// Undoes buildNodes. Since created lists parents first, a descendant's parent is already gone when
// its turn comes; unlinking from the parent therefore matters for the tree's root, whose parent
// may be an existing node outside the tree.
void eraseNodes(World& w, const std::vector<std::uint64_t>& created) {
  for (std::uint64_t id : created) {
    Node* node = findNode(w, id);
    if (node == nullptr) continue;
    if (!node->name.empty()) w.names.erase(node->name);
    if (Node* parent = findNode(w, node->parent)) std::erase(parent->children, id);
    w.nodes.erase(id);
  }
}

}  // namespace

// Turns a JSON value into an AxValue. Plain JSON types map directly, arrays recurse, and the rest
// are objects selected by their "type" key. std::nullopt means failure, whereas JSON null succeeds
// with an empty AxValue, so callers must test the optional and not its content. With resolve
// false, element references are checked for shape but not looked up.
std::optional<AxValue> parseValue(World& w, const Json& json, bool resolve, std::string& error) {
  if (json.is_null()) return AxValue{};
  if (json.is_string()) return AxValue(json.get<std::string>());
  if (json.is_boolean()) return AxValue(json.get<bool>());
  // Must come before the general number test, which is true for integers too. As it stands, 3
  // becomes an integer and 3.0 a double.
  if (json.is_number_integer()) return AxValue(json.get<std::int64_t>());
  if (json.is_number()) return AxValue(json.get<double>());
  if (json.is_array()) {
    AxArray items;
    for (const Json& item : json) {
      std::optional<AxValue> value = parseValue(w, item, resolve, error);
      // One bad item fails the whole array, however deeply it is nested; no partial array is
      // returned.
      if (!value) return std::nullopt;
      items.push_back(std::move(*value));
    }
    return AxValue(std::move(items));
  }
  std::string type;
  if (!json.contains("type") || !readString(json["type"], type, "a value's \"type\"", error))
    return std::nullopt;
  double x = 0, y = 0, width = 0, height = 0;
  if (type == "point") {
    if (!onlyKeys(json, {"type", "x", "y"}, "point", error) || !readNumber(json, "x", x, error) ||
        !readNumber(json, "y", y, error))
      return std::nullopt;
    return AxValue(AxPoint{x, y});
  }
  if (type == "size") {
    if (!onlyKeys(json, {"type", "width", "height"}, "size", error) ||
        !readNumber(json, "width", width, error) || !readNumber(json, "height", height, error))
      return std::nullopt;
    return AxValue(AxSize{width, height});
  }
  if (type == "rect") {
    if (!onlyKeys(json, {"type", "x", "y", "width", "height"}, "rect", error) ||
        !readNumber(json, "x", x, error) || !readNumber(json, "y", y, error) ||
        !readNumber(json, "width", width, error) || !readNumber(json, "height", height, error))
      return std::nullopt;
    return AxValue(AxRect{{x, y}, {width, height}});
  }
  // A bare JSON number can't ask for single precision, and a bare value can't be NaN or infinite.
  // The tagged forms cover both: {"type": "float", "value": 0.5} gives a float, and {"type":
  // "double", "value": "NaN"} a double.
  if (type == "float" || type == "double") {
    double number = 0;
    if (!onlyKeys(json, {"type", "value"}, type, error) || !readNumber(json, "value", number, error))
      return std::nullopt;
    if (type == "double") return AxValue(number);
    return AxValue(static_cast<float>(number));
  }
  std::string text;
  if (type == "attributedString") {
    if (!readOnlyStringField(json, "text", "attributed string", text, error)) return std::nullopt;
    return AxValue(AxAttributedString{text});
  }
  if (type == "unmapped") {
    if (!readOnlyStringField(json, "name", "unmapped value", text, error)) return std::nullopt;
    return AxValue(AxUnmappedValue{text});
  }
  if (type == "url") {
    if (!readOnlyStringField(json, "url", "url", text, error)) return std::nullopt;
    return AxValue(AxUrl{text});
  }
  if (type == "element") {
    std::string ref;
    if (!onlyKeys(json, {"type", "ref"}, "element value", error) || !json.contains("ref") ||
        !readString(json["ref"], ref, "\"ref\"", error))
      return std::nullopt;
    // Reactions are checked while the fixture loads, when the element they name may not exist yet,
    // for instance because an "addElement" change is to create it. An empty element is enough
    // there: those callers discard the result and keep the JSON.
    if (!resolve) return AxValue(AxElement{});
    auto it = w.names.find(ref);
    if (it == w.names.end()) {
      fail(error, "unknown element \"" + ref + "\"");
      return std::nullopt;
    }
    // The fixture name is replaced by a handle here, so the stored value doesn't keep the name it
    // was written with.
    return AxValue(makeHandle(w, it->second));
  }
  fail(error, "unknown value type \"" + type + "\"");
  return std::nullopt;
}

// Writes a value in the shapes parseValue reads, with the same "type" tags. std::visit needs a
// call operator that fits each alternative of the variant, so a new kind of AxValue needs an
// overload here as well as a branch in parseValue.
Json valueToJson(const World& w, const AxValue& value) {
  struct Visitor {
    const World& w;
    Json operator()(std::monostate) const { return nullptr; }
    Json operator()(const std::string& text) const { return text; }
    Json operator()(std::int64_t number) const { return number; }
    Json operator()(double number) const { return number; }
    Json operator()(bool flag) const { return flag; }
    // The nested braces build an object, not an array: the JSON library treats a list as an object
    // when each entry is a pair that starts with a string.
    Json operator()(const AxPoint& p) const { return {{"type", "point"}, {"x", p.x}, {"y", p.y}}; }
    Json operator()(const AxSize& s) const {
      return {{"type", "size"}, {"width", s.width}, {"height", s.height}};
    }
    Json operator()(const AxRect& r) const {
      return {{"type", "rect"}, {"x", r.origin.x}, {"y", r.origin.y},
              {"width", r.size.width}, {"height", r.size.height}};
    }
    Json operator()(const AxUrl& url) const { return {{"type", "url"}, {"url", url.absoluteString}}; }
    Json operator()(const AxElement& element) const {
      // An empty handle has no ref to follow, so it is written with a null "ref" before anything
      // is dereferenced.
      if (!element) return {{"type", "element"}, {"ref", nullptr}};
      // Node 0 marks a handle that stands for an application rather than a node. For pid 42 it is
      // written "app:42", the same text addApplication gives a root element that has no id of its
      // own.
      const std::string ref = element.ref->node != 0
                                  ? nodeLabel(w, element.ref->node)
                                  : "app:" + std::to_string(element.ref->pid);
      return {{"type", "element"}, {"ref", ref}};
    }
    // Tagged so that it stays distinct from a double, which is written as a bare number; without
    // the tag, reading the value back would give a double.
    Json operator()(float number) const { return {{"type", "float"}, {"value", number}}; }
    Json operator()(const AxAttributedString& text) const {
      return {{"type", "attributedString"}, {"text", text.text}};
    }
    Json operator()(const AxUnmappedValue& value) const {
      return {{"type", "unmapped"}, {"name", value.typeName}};
    }
    Json operator()(const AxArray& array) const {
      // Starts as an explicit array because a default-constructed Json is null, and an empty
      // AxArray would then be written as null instead of [].
      Json items = Json::array();
      for (const AxValue& item : array) items.push_back(valueToJson(w, item));
      return items;
    }
  };
  return std::visit(Visitor{w}, value.data);
}

// Adds a tree in two passes: buildNodes creates all nodes and names, then the collected attribute
// values are parsed with references resolved. Returns the root's number, or 0 on failure after
// removing the nodes it created. Node numbers must therefore not be 0. Numbers used by a failed
// tree are not handed out again, as nextNode is not wound back.
std::uint64_t addElementTree(World& w, const Json& definition, ProcessId pid, std::uint64_t parent,
                             std::string& error) {
  std::vector<std::uint64_t> created;
  std::vector<PendingAttribute> attributes;
  bool ok = buildNodes(w, definition, pid, parent, created, attributes, error);
  for (std::size_t i = 0; ok && i < attributes.size(); ++i) {
    std::optional<AxValue> value = parseValue(w, attributes[i].value, true, error);
    if (!value) {
      // Each level puts its context in front of the message. For a bad reference in application
      // 42, the caller ends up with: application 42: attribute "AXParent": unknown element "x".
      error = "attribute \"" + attributes[i].attribute + "\": " + error;
      ok = false;
    } else {
      w.nodes[attributes[i].node].attributes[attributes[i].attribute] = std::move(*value);
    }
  }
  if (!ok) {
    eraseNodes(w, created);
    return 0;
  }
  // The first entry is the root, because buildNodes records a node before it descends into the
  // children. A successful build has at least that one entry.
  return created.front();
}

// Reads the process details into a local Application and adds it to the world only when they are
// all valid, so a failure up to that point leaves w.applications as it was. The element tree comes
// last because it needs the pid and the registered application.
bool addApplication(World& w, const Json& definition, std::string& error) {
  if (!onlyKeys(definition,
                {"pid", "bundleId", "name", "executablePath", "bundlePath", "launchDate",
                 "hidden", "terminated", "activation", "accessError", "latencyMs", "hung",
                 "element"},
                "application", error))
    return false;
  Application application;
  std::int64_t pid = 0;
  // Read as 64 bits and narrowed to ProcessId afterwards, since readInteger writes to a
  // std::int64_t.
  if (!definition.contains("pid") || !readInteger(definition["pid"], pid, "\"pid\"", error)) return false;
  if (pid <= 0) return fail(error, "\"pid\" must be positive");
  if (findApplication(w, static_cast<ProcessId>(pid)))
    return fail(error, "duplicate application pid " + std::to_string(pid));
  RunningApplication& info = application.info;
  info.pid = static_cast<ProcessId>(pid);

  // These four share a loop because they are all optional strings. An absent key leaves its
  // optional empty, which differs from a key with empty text.
  const std::pair<const char*, std::optional<std::string>*> texts[] = {
      {"bundleId", &info.bundleIdentifier},
      {"name", &info.localizedName},
      {"executablePath", &info.executablePath},
      {"bundlePath", &info.bundlePath}};
  for (const auto& [key, target] : texts) {
    if (auto it = definition.find(key); it != definition.end()) {
      std::string text;
      if (!readString(*it, text, std::string("\"") + key + "\"", error)) return false;
      *target = text;
    }
  }
  // An application without its own path takes that of the bundle with the same id, so bundles must
  // be loaded before applications. The loop does not stop at a match: with two bundles of the same
  // id, the later path is used. An explicit "bundlePath" is kept.
  if (!info.bundlePath && info.bundleIdentifier)
    for (const Bundle& bundle : w.bundles)
      if (bundle.bundleId == *info.bundleIdentifier) info.bundlePath = bundle.path;
  if (auto it = definition.find("launchDate"); it != definition.end()) {
    if (!it->is_number()) return fail(error, "\"launchDate\" must be a number");
    info.launchDate = it->get<double>();
  }
  for (const auto& [key, flag] :
       {std::pair{"hidden", &info.hidden}, std::pair{"terminated", &info.terminated}}) {
    if (auto it = definition.find(key); it != definition.end()) {
      if (!it->is_boolean()) return fail(error, std::string("\"") + key + "\" must be a boolean");
      *flag = it->get<bool>();
    }
  }
  if (auto it = definition.find("activation"); it != definition.end())
    if (!readActivation(*it, application.activation, error)) return false;
  if (auto it = definition.find("accessError"); it != definition.end()) {
    std::int64_t code = 0;
    if (!readInteger(*it, code, "\"accessError\"", error)) return false;
    application.accessError = static_cast<AXError>(code);
  }
  if (!readLatency(definition, application.latencyMs, error)) return false;

  // A copy, so the defaults added below don't alter the caller's definition. With no "element" key
  // it is an empty object, which still gives the application a root node.
  Json root = definition.value("element", Json::object());
  if (!root.is_object()) return fail(error, "\"element\" must be an object");
  // Gives the root a predictable name, so that a fixture can refer to the application with pid 42
  // as "app:42". An explicit "id" replaces that name rather than adding a second one.
  if (!root.contains("id")) root["id"] = "app:" + std::to_string(pid);
  // The default role is left out when either spelling is present, the "role" shorthand or AXRole
  // under "attributes".
  if (!root.contains("role") && !(root.contains("attributes") && root["attributes"].contains("AXRole")))
    root["role"] = "AXApplication";
  // Registered before the tree so that handles to the root are application handles.
  w.applications.push_back(application);
  const std::uint64_t rootNode = addElementTree(w, root, info.pid, 0, error);
  if (rootNode == 0) {
    // Takes back the registration made just before the tree was built. The entry is still the last
    // one, since building a tree adds no applications.
    w.applications.pop_back();
    error = "application " + std::to_string(pid) + ": " + error;
    return false;
  }
  w.applications.back().root = rootNode;
  return true;
}

// Fills only the fields that are present and leaves the others as the caller passed them. It
// touches no world state, so loadWorldJson uses it to read windows and parseEffects uses it just
// to check a definition.
bool parseServerWindow(const Json& definition, WindowServerWindow& window, std::string& error) {
  if (!onlyKeys(definition, {"number", "ownerPid", "ownerName", "layer", "name", "bounds", "onScreen", "alpha"},
                "window-server window", error))
    return false;
  // The pairs in such a braced list must have one common type, so "number" and "layer" can share a
  // loop only while their fields have the same type. A field of another type needs a block of its
  // own, as "ownerPid" has.
  for (const auto& [key, target] :
       {std::pair{"number", &window.number}, std::pair{"layer", &window.layer}}) {
    if (auto it = definition.find(key); it != definition.end()) {
      std::int64_t number = 0;
      if (!readInteger(*it, number, std::string("\"") + key + "\"", error)) return false;
      *target = number;
    }
  }
  if (auto it = definition.find("ownerPid"); it != definition.end()) {
    std::int64_t pid = 0;
    if (!readInteger(*it, pid, "\"ownerPid\"", error)) return false;
    window.ownerPid = static_cast<ProcessId>(pid);
  }
  for (const auto& [key, target] :
       {std::pair{"ownerName", &window.ownerName}, std::pair{"name", &window.name}}) {
    if (auto it = definition.find(key); it != definition.end()) {
      std::string text;
      if (!readString(*it, text, std::string("\"") + key + "\"", error)) return false;
      *target = text;
    }
  }
  if (auto it = definition.find("bounds"); it != definition.end()) {
    AxRect rect;
    if (!readRect(*it, rect, "\"bounds\"", error)) return false;
    window.bounds = rect;
  }
  if (auto it = definition.find("onScreen"); it != definition.end()) {
    if (!it->is_boolean()) return fail(error, "\"onScreen\" must be a boolean");
    window.onScreen = it->get<bool>();
  }
  if (auto it = definition.find("alpha"); it != definition.end()) {
    if (!it->is_number()) return fail(error, "\"alpha\" must be a number");
    window.alpha = it->get<double>();
  }
  return true;
}

// Checks each change while the fixture loads, so that a mistake is reported then and not when the
// reaction runs. Nothing is applied here. Most kinds keep their JSON body in effect.value, with
// the target pulled out into element or number. Element names are not looked up, so a change may
// name an element that does not exist yet.
bool parseEffects(World& w, const Json& definition, std::vector<Effect>& effects, std::string& error) {
  if (!definition.is_array()) return fail(error, "\"do\" must be an array of changes");
  for (const Json& item : definition) {
    // The size counts every key, so a "comment" beside the change is refused here; it has to go
    // inside the body. {"quit": 42} has the one key "quit", with 42 as its body.
    if (!item.is_object() || item.size() != 1)
      return fail(error, "each change must be an object with exactly one key");
    Effect effect;
    effect.kind = item.begin().key();
    const Json& body = item.begin().value();
    // Refers to the string inside effect, so it must not be used once effect has been moved into
    // the list at the end of the loop.
    const std::string& kind = effect.kind;
    if (kind == "set" || kind == "removeAttribute") {
      if (!onlyKeys(body, {"element", "attribute", "value"}, kind, error) ||
          !body.contains("element") || !readString(body["element"], effect.element, "\"element\"", error) ||
          !body.contains("attribute") ||
          !readString(body["attribute"], effect.attribute, "\"attribute\"", error))
        return false;
      if (kind == "set") {
        if (!body.contains("value")) return fail(error, "\"set\" needs a \"value\"");
        effect.value = body["value"];
        // Parsed only to check it. The JSON is what gets stored, so references in it remain names.
        // A null value passes, because parseValue returns an empty AxValue for it and not
        // std::nullopt.
        if (!parseValue(w, effect.value, false, error)) return false;
      }
    } else if (kind == "addElement") {
      if (!onlyKeys(body, {"parent", "index", "element"}, kind, error) || !body.contains("parent") ||
          !readString(body["parent"], effect.element, "\"parent\"", error))
        return false;
      // Set before the optional read so that -1 stands for no index; readInteger overwrites it
      // when "index" is given.
      effect.number = -1;
      if (body.contains("index") && !readInteger(body["index"], effect.number, "\"index\"", error))
        return false;
      if (!body.contains("element") || !body["element"].is_object())
        return fail(error, "\"addElement\" needs an \"element\" object");
      // Known here only to be an object. Its keys, ids and attribute values have not been checked,
      // unlike the value of a "set".
      effect.value = body["element"];
    } else if (kind == "removeElement" || kind == "invalidate" || kind == "raise") {
      if (!readString(body, effect.element, "\"" + kind + "\"", error)) return false;
    } else if (kind == "frontmost") {
      // Null is a legal body. It leaves number untouched, so the body is stored as well to tell
      // null from a pid.
      if (!body.is_null() && !readInteger(body, effect.number, "\"frontmost\"", error)) return false;
      effect.value = body;
    } else if (kind == "quit" || kind == "removeServerWindow") {
      if (!readInteger(body, effect.number, "\"" + kind + "\"", error)) return false;
    } else if (kind == "updateApplication") {
      if (!onlyKeys(body, {"pid", "hidden", "terminated", "activation"}, kind, error) ||
          !body.contains("pid") || !readInteger(body["pid"], effect.number, "\"pid\"", error))
        return false;
      for (const char* flag : {"hidden", "terminated"})
        if (body.contains(flag) && !body[flag].is_boolean())
          return fail(error, std::string("\"") + flag + "\" must be a boolean");
      // Receives the parsed value just so that the text gets checked; the stored body still holds
      // it as a string.
      Activation activation;
      if (body.contains("activation") && !readActivation(body["activation"], activation, error))
        return false;
      effect.value = body;
    } else if (kind == "updateBundle") {
      if (!onlyKeys(body, {"bundleId", "shortVersion"}, kind, error) || !body.contains("bundleId") ||
          !readString(body["bundleId"], effect.element, "\"bundleId\"", error))
        return false;
      if (body.contains("shortVersion") && !body["shortVersion"].is_string())
        return fail(error, "\"shortVersion\" must be a string");
      effect.value = body;
    } else if (kind == "workspaceUpdates") {
      if (!body.is_boolean()) return fail(error, "\"workspaceUpdates\" must be a boolean");
      effect.value = body;
    } else if (kind == "launch" || kind == "addServerWindow" || kind == "updateServerWindow") {
      if (!body.is_object()) return fail(error, "\"" + kind + "\" needs an object");
      if (kind != "launch") {
        // A trial parse: the window is thrown away after the check and the body is stored. An
        // update must also carry a "number", while "addServerWindow" may omit it.
        WindowServerWindow window;
        if (!parseServerWindow(body, window, error)) return false;
        if (kind == "updateServerWindow" && !window.number)
          return fail(error, "\"updateServerWindow\" needs a \"number\"");
      }
      effect.value = body;
    } else {
      return fail(error, "unknown change \"" + kind + "\"");
    }
    effects.push_back(std::move(effect));
  }
  return true;
}

// Reads one trigger, the timing and counting options, and the list of changes. The reaction is
// filled in as parsing proceeds and may be half complete on failure, so the caller must drop it
// then, as loadWorldJson does by adding it only on success.
bool parseReaction(World& w, const Json& definition, Reaction& reaction, std::string& error) {
  if (!onlyKeys(definition, {"on", "delayMs", "times", "repeat", "skip", "do"}, "reaction", error)) return false;
  if (!definition.contains("on") || !definition["on"].is_object() || definition["on"].size() != 1)
    return fail(error, "a reaction needs \"on\" with exactly one trigger");
  const std::string kind = definition["on"].begin().key();
  const Json& body = definition["on"].begin().value();
  Trigger& trigger = reaction.trigger;
  if (kind == "press" || kind == "click") {
    // "press" is short for the general action trigger: {"press": "ok"} gives the same trigger as
    // {"action": {"element": "ok", "action": "AXPress"}}. "click" keeps a kind of its own but
    // carries the same AXPress name.
    trigger.kind = kind == "press" ? "action" : "click";
    trigger.name = "AXPress";
    if (!readString(body, trigger.element, "\"" + kind + "\"", error)) return false;
  } else if (kind == "action" || kind == "set") {
    trigger.kind = kind;
    const char* nameKey = kind == "action" ? "action" : "attribute";
    // "value" is allowed for both kinds at this point so that an action trigger with a value gets
    // the more specific message below instead of an unknown-key error.
    if (!onlyKeys(body, {"element", nameKey, "value"}, kind, error) || !body.contains("element") ||
        !readString(body["element"], trigger.element, "\"element\"", error) ||
        !body.contains(nameKey) ||
        !readString(body[nameKey], trigger.name, std::string("\"") + nameKey + "\"", error))
      return false;
    if (body.contains("value")) {
      if (kind != "set") return fail(error, "only \"set\" triggers take a \"value\"");
      // Checked without resolving references, then kept as JSON, just as for the value of a "set"
      // change.
      if (!parseValue(w, body["value"], false, error)) return false;
      trigger.value = body["value"];
    }
  } else if (kind == "key") {
    trigger.kind = kind;
    if (!onlyKeys(body, {"keyCode", "flags", "pid"}, kind, error) || !body.contains("keyCode") ||
        !readInteger(body["keyCode"], trigger.keyCode, "\"keyCode\"", error))
      return false;
    // Shared by the two optional fields. Each is copied to the trigger only when its key is
    // present, so an absent "flags" or "pid" leaves the trigger's default and is not turned into
    // 0.
    std::int64_t number = 0;
    if (body.contains("flags")) {
      if (!readInteger(body["flags"], number, "\"flags\"", error)) return false;
      trigger.flags = static_cast<std::uint64_t>(number);
    }
    if (body.contains("pid")) {
      if (!readInteger(body["pid"], number, "\"pid\"", error)) return false;
      trigger.pid = static_cast<ProcessId>(number);
    }
  } else if (kind == "scroll" || kind == "pointerMove") {
    trigger.kind = kind;
    if (!onlyKeys(body, {"element"}, kind, error)) return false;
    if (body.contains("element") && !readString(body["element"], trigger.element, "\"element\"", error))
      return false;
  } else if (kind == "activation") {
    trigger.kind = kind;
    if (!onlyKeys(body, {"pid"}, kind, error)) return false;
    std::int64_t pid = 0;
    if (body.contains("pid")) {
      if (!readInteger(body["pid"], pid, "\"pid\"", error)) return false;
      trigger.pid = static_cast<ProcessId>(pid);
    }
  } else if (kind == "calls") {
    trigger.kind = kind;
    if (!readInteger(body, trigger.calls, "\"calls\"", error)) return false;
    if (trigger.calls < 1) return fail(error, "\"calls\" must be at least 1");
  } else {
    return fail(error, "unknown trigger \"" + kind + "\"");
  }

  if (definition.contains("delayMs")) {
    if (!definition["delayMs"].is_number() || definition["delayMs"].get<double>() < 0)
      return fail(error, "\"delayMs\" must be a number >= 0");
    reaction.delayMs = definition["delayMs"].get<double>();
  }
  if (definition.contains("times")) {
    if (!readInteger(definition["times"], reaction.remaining, "\"times\"", error)) return false;
    if (reaction.remaining < 1) return fail(error, "\"times\" must be at least 1");
  }
  if (definition.contains("repeat")) {
    if (!definition["repeat"].is_boolean()) return fail(error, "\"repeat\" must be a boolean");
    // Read after "times" and so takes precedence: {"times": 3, "repeat": true} ends with remaining
    // at -1. As "times" must be at least 1, -1 can't come from a count. "repeat": false leaves the
    // count alone.
    if (definition["repeat"].get<bool>()) reaction.remaining = -1;
  }
  if (definition.contains("skip")) {
    if (!readInteger(definition["skip"], reaction.skip, "\"skip\"", error)) return false;
    if (reaction.skip < 0) return fail(error, "\"skip\" must be at least 0");
  }
  if (!definition.contains("do")) return fail(error, "a reaction needs \"do\"");
  return parseEffects(w, definition["do"], reaction.effects, error);
}

// Handles four shapes, chosen by the first key found: "invalidate", "eventCreationFailures",
// "accessError", and otherwise a fault on an element. The first three change the world at once;
// the last adds an entry to w.faults. Elements and applications are looked up immediately, so they
// must already be loaded, unlike those named in reactions.
bool parseFault(World& w, const Json& definition, std::string& error) {
  if (!definition.is_object()) return fail(error, "a fault must be an object");
  if (definition.contains("invalidate")) {
    if (!onlyKeys(definition, {"invalidate"}, "fault", error)) return false;
    std::string name;
    if (!readString(definition["invalidate"], name, "\"invalidate\"", error)) return false;
    Node* node = findNamedNode(w, name);
    if (node == nullptr) return fail(error, "unknown element \"" + name + "\"");
    invalidateSubtree(w, node->id);
    return true;
  }
  if (definition.contains("eventCreationFailures")) {
    if (!onlyKeys(definition, {"eventCreationFailures"}, "fault", error)) return false;
    return readInteger(definition["eventCreationFailures"], w.eventCreationFailures,
                       "\"eventCreationFailures\"", error);
  }
  if (definition.contains("accessError")) {
    if (!onlyKeys(definition, {"accessError", "pid"}, "fault", error)) return false;
    std::int64_t code = 0, pid = 0;
    if (!readInteger(definition["accessError"], code, "\"accessError\"", error) || !definition.contains("pid") ||
        !readInteger(definition["pid"], pid, "\"pid\"", error))
      return false;
    Application* application = findApplication(w, static_cast<ProcessId>(pid));
    if (application == nullptr) return fail(error, "unknown application pid " + std::to_string(pid));
    application->accessError = static_cast<AXError>(code);
    return true;
  }

  if (!onlyKeys(definition, {"element", "attribute", "action", "call", "error", "count"}, "fault", error))
    return false;
  Fault fault;
  std::string name;
  if (!definition.contains("element") || !readString(definition["element"], name, "\"element\"", error))
    return false;
  const Node* node = findNamedNode(w, name);
  if (node == nullptr) return fail(error, "unknown element \"" + name + "\"");
  fault.node = node->id;
  // The call is inferred when "call" is absent: {"element": "ok", "action": "AXPress"} with an
  // error concerns "action", and the same fault with an "attribute", or with neither key, concerns
  // "copy". An explicit "call" replaces the inferred one.
  fault.call = definition.contains("action") ? "action" : "copy";
  if (definition.contains("call") && !readString(definition["call"], fault.call, "\"call\"", error)) return false;
  if (fault.call != "copy" && fault.call != "set" && fault.call != "settable" &&
      fault.call != "actions" && fault.call != "action" && fault.call != "batch")
    return fail(error, "\"call\" must be copy, set, settable, actions, action or batch");
  if (fault.call == "batch" && (definition.contains("attribute") || definition.contains("action")))
    return fail(error, "a \"batch\" fault fails the whole call: it names no attribute");
  // Both keys fill the same name field, in this order, so "action" decides the name if both are
  // given. With neither, the name keeps its default.
  for (const char* key : {"attribute", "action"})
    if (definition.contains(key) && !readString(definition[key], fault.name, std::string("\"") + key + "\"", error))
      return false;
  std::int64_t code = 0;
  if (!definition.contains("error") || !readInteger(definition["error"], code, "\"error\"", error)) return false;
  fault.error = static_cast<AXError>(code);
  if (definition.contains("count") && !readInteger(definition["count"], fault.remaining, "\"count\"", error))
    return false;
  // Refuses a fault whose count is used up from the start. Negative counts are let through
  // unchanged.
  if (fault.remaining == 0) return fail(error, "\"count\" must not be 0");
  w.faults.push_back(std::move(fault));
  return true;
}

// Sets the latency of one element, one application or the whole world, depending on which key is
// present. "element" is tested first, and a "pid" beside it is then not read. The value found
// replaces the old one, including when it is empty.
bool parseLatency(World& w, const Json& definition, std::string& error) {
  if (!onlyKeys(definition, {"element", "pid", "latencyMs", "hung"}, "latency", error)) return false;
  std::optional<double> latency;
  if (!readLatency(definition, latency, error)) return false;
  // Zero is turned into no latency, so {"pid": 42, "latencyMs": 0} clears the setting of
  // application 42. An entry with neither "latencyMs" nor "hung" has the same effect.
  if (latency && *latency == 0) latency.reset();
  if (definition.contains("element")) {
    std::string name;
    if (!readString(definition["element"], name, "\"element\"", error)) return false;
    Node* node = findNamedNode(w, name);
    if (node == nullptr) return fail(error, "unknown element \"" + name + "\"");
    node->latencyMs = latency;
  } else if (definition.contains("pid")) {
    std::int64_t pid = 0;
    if (!readInteger(definition["pid"], pid, "\"pid\"", error)) return false;
    Application* application = findApplication(w, static_cast<ProcessId>(pid));
    if (application == nullptr) return fail(error, "unknown application pid " + std::to_string(pid));
    application->latencyMs = latency;
  } else {
    w.globalLatencyMs = latency;
  }
  return true;
}

// Loads a whole fixture in an order that follows its dependencies: bundles before applications,
// applications before "frontmost", faults and latencies. It stops at the first error, and whatever
// was loaded by then stays in w, so a caller should not go on with that world after a false
// return.
bool loadWorldJson(World& w, const Json& definition, std::string& error) {
  if (!onlyKeys(definition,
                {"applications", "frontmost", "screens", "windowServer", "bundles",
                 "osMajorVersion", "ownPid", "reactions", "faults", "latency", "workspaceUpdates",
                 "screenRecording"},
                "world", error))
    return false;
  // Returns nullptr for an absent key and for a wrong type alike. The loop below rules out the
  // wrong type before the first call, so each later nullptr simply means that there is nothing to
  // load.
  auto list = [&](const char* key) -> const Json* {
    auto it = definition.find(key);
    if (it == definition.end()) return nullptr;
    if (!it->is_array()) {
      fail(error, std::string("\"") + key + "\" must be an array");
      return nullptr;
    }
    return &*it;
  };
  for (const char* key : {"applications", "screens", "windowServer", "bundles", "reactions", "faults", "latency"})
    if (definition.contains(key) && !definition[key].is_array())
      return fail(error, std::string("\"") + key + "\" must be an array");

  if (const Json* bundles = list("bundles")) {
    for (const Json& item : *bundles) {
      if (!onlyKeys(item, {"bundleId", "path", "shortVersion"}, "bundle", error)) return false;
      Bundle bundle;
      if (!item.contains("bundleId") || !readString(item["bundleId"], bundle.bundleId, "\"bundleId\"", error) ||
          !item.contains("path") || !readString(item["path"], bundle.path, "\"path\"", error))
        return false;
      if (item.contains("shortVersion")) {
        std::string version;
        if (!readString(item["shortVersion"], version, "\"shortVersion\"", error)) return false;
        bundle.shortVersion = version;
      }
      w.bundles.push_back(bundle);
    }
  }
  if (const Json* applications = list("applications"))
    for (const Json& item : *applications)
      if (!addApplication(w, item, error)) return false;
  // An explicit null counts as absent and leaves w.frontmost as it is. A pid must belong to an
  // application loaded just above.
  if (definition.contains("frontmost") && !definition["frontmost"].is_null()) {
    std::int64_t pid = 0;
    if (!readInteger(definition["frontmost"], pid, "\"frontmost\"", error)) return false;
    if (!findApplication(w, static_cast<ProcessId>(pid)))
      return fail(error, "\"frontmost\" names no application");
    w.frontmost = static_cast<ProcessId>(pid);
  }
  if (const Json* screens = list("screens")) {
    for (const Json& item : *screens) {
      if (!onlyKeys(item, {"frame", "visibleFrame"}, "screen", error)) return false;
      ScreenInfo screen;
      if (!item.contains("frame") || !readRect(item["frame"], screen.frame, "\"frame\"", error))
        return false;
      // The whole frame is the default visible area. If "visibleFrame" is present, readRect
      // replaces all four numbers, not just those that differ.
      screen.visibleFrame = screen.frame;
      if (item.contains("visibleFrame") &&
          !readRect(item["visibleFrame"], screen.visibleFrame, "\"visibleFrame\"", error))
        return false;
      w.screens.push_back(screen);
    }
  }
  if (const Json* windows = list("windowServer")) {
    for (const Json& item : *windows) {
      WindowServerWindow window;
      if (!parseServerWindow(item, window, error)) return false;
      w.windowServer.push_back(window);
    }
  }
  for (const char* key : {"osMajorVersion", "ownPid"}) {
    if (!definition.contains(key)) continue;
    std::int64_t number = 0;
    if (!readInteger(definition[key], number, std::string("\"") + key + "\"", error)) return false;
    if (std::string_view(key) == "osMajorVersion") w.osMajorVersion = static_cast<int>(number);
    else w.ownPid = static_cast<ProcessId>(number);
  }
  if (definition.contains("screenRecording")) {
    if (!definition["screenRecording"].is_boolean())
      return fail(error, "\"screenRecording\" must be a boolean");
    w.screenRecording = definition["screenRecording"].get<bool>();
  }
  if (definition.contains("workspaceUpdates")) {
    if (!definition["workspaceUpdates"].is_boolean())
      return fail(error, "\"workspaceUpdates\" must be a boolean");
    // False stores a copy of the workspace as loaded so far; true stores nothing. The step has to
    // follow the applications and "frontmost", or the copy would be taken without them.
    if (!definition["workspaceUpdates"].get<bool>()) w.staleWorkspace = workspaceNow(w);
  }
  if (const Json* reactions = list("reactions")) {
    for (const Json& item : *reactions) {
      Reaction reaction;
      if (!parseReaction(w, item, reaction, error)) return false;
      w.reactions.push_back(std::move(reaction));
    }
  }
  // Faults come after the applications because parseFault looks its targets up at once, and an
  // "invalidate" entry takes effect right here. Entries run in fixture order, so a later
  // "accessError" for the same pid replaces an earlier one.
  if (const Json* faults = list("faults"))
    for (const Json& item : *faults)
      if (!parseFault(w, item, error)) return false;
  if (const Json* latency = list("latency"))
    for (const Json& item : *latency)
      if (!parseLatency(w, item, error)) return false;
  return true;
}

}  // namespace simulated
