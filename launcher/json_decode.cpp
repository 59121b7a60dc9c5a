#include "json_decode.h"

#include "paths.h"

Result<Json> parseJson(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    std::string what = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (!what.empty() && what[0] == '[') {
      size_t end = what.find("] ");
      if (end != std::string::npos) what = what.substr(end + 2);
    }
    return Error("json: " + what);
  }
}

static std::string_view kindOf(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    default:
      return "number";
  }
}

Error jsonTypeError(const Json& value, std::string_view where, std::string_view type) {
  return Error("json: cannot unmarshal " + std::string(kindOf(value)) + " into " +
               std::string(where) + " of type " + std::string(type));
}

Error decodeObject(const Json& value, std::string_view record,
                   std::initializer_list<JsonField> fields) {
  if (value.is_null()) return Error();
  if (!value.is_object()) return jsonTypeError(value, record, "object");
  for (const auto& [key, element] : value.items()) {
    const JsonField* match = nullptr;
    for (const JsonField& f : fields) {
      if (f.key == key) {
        match = &f;
        break;
      }
    }
    if (match == nullptr) {
      const std::string lowered = asciiLower(key);
      for (const JsonField& f : fields) {
        if (asciiLower(f.key) == lowered) {
          match = &f;
          break;
        }
      }
    }
    if (match == nullptr) continue;
    if (Error e = match->decode(element, std::string(record) + "." + std::string(match->key))) {
      return e;
    }
  }
  return Error();
}

Error decodeString(const Json& value, std::string_view where, std::string& out) {
  if (value.is_null()) return Error();
  if (!value.is_string()) return jsonTypeError(value, where, "string");
  out = value.get<std::string>();
  return Error();
}

Error decodeBool(const Json& value, std::string_view where, bool& out) {
  if (value.is_null()) return Error();
  if (!value.is_boolean()) return jsonTypeError(value, where, "bool");
  out = value.get<bool>();
  return Error();
}

Error decodeStringMap(const Json& value, std::string_view where,
                      std::map<std::string, std::string>& out) {
  if (value.is_null()) return Error();
  if (!value.is_object()) return jsonTypeError(value, where, "map");
  std::map<std::string, std::string> map;
  for (const auto& [key, element] : value.items()) {
    std::string text;
    if (Error e = decodeString(element, std::string(where) + "[" + key + "]", text)) return e;
    map[key] = std::move(text);
  }
  out = std::move(map);
  return Error();
}

JsonField stringField(std::string_view key, std::string& out) {
  return {key,
          [&out](const Json& v, const std::string& where) { return decodeString(v, where, out); }};
}

JsonField boolField(std::string_view key, bool& out) {
  return {key,
          [&out](const Json& v, const std::string& where) { return decodeBool(v, where, out); }};
}

JsonField stringMapField(std::string_view key, std::map<std::string, std::string>& out) {
  return {key, [&out](const Json& v, const std::string& where) {
            return decodeStringMap(v, where, out);
          }};
}
