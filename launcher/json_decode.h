#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.h"

// Decoding JSON documents into records by key. The whole text is parsed
// before any field is filled; a key is matched to a field exactly, else
// without regard to letter case; keys that name no field are skipped; a
// missing key or a null leaves the field empty; a value of the wrong type
// fails the whole decoding.

using Json = nlohmann::ordered_json;

Result<Json> parseJson(std::string_view text);

// One key of a record and how its value is decoded. `where` names the field
// in error messages: the record's name, a dot and the key as written here.
struct JsonField {
  std::string_view key;
  std::function<Error(const Json& value, const std::string& where)> decode;
};

// `record` names the record in error messages.
Error decodeObject(const Json& value, std::string_view record,
                   std::initializer_list<JsonField> fields);

Error decodeString(const Json& value, std::string_view where, std::string& out);
Error decodeBool(const Json& value, std::string_view where, bool& out);
Error decodeStringMap(const Json& value, std::string_view where,
                      std::map<std::string, std::string>& out);

template <class T>
Error decodeList(const Json& value, std::string_view where, std::vector<T>& out,
                 const std::function<Error(const Json&, T&)>& decodeElement);

// Fields of a record's table, each decoded by the function of its kind above.
JsonField stringField(std::string_view key, std::string& out);
JsonField boolField(std::string_view key, bool& out);
JsonField stringMapField(std::string_view key, std::map<std::string, std::string>& out);
template <class T>
JsonField listField(std::string_view key, std::vector<T>& out,
                    std::function<Error(const Json&, T&)> decodeElement);

// "json: cannot unmarshal KIND into WHERE of type TYPE".
Error jsonTypeError(const Json& value, std::string_view where, std::string_view type);

template <class T>
Error decodeList(const Json& value, std::string_view where, std::vector<T>& out,
                 const std::function<Error(const Json&, T&)>& decodeElement) {
  if (value.is_null()) return Error();
  if (!value.is_array()) return jsonTypeError(value, where, "list");
  std::vector<T> items;
  items.reserve(value.size());
  for (const Json& element : value) {
    T item{};
    if (Error e = decodeElement(element, item)) return e;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return Error();
}

template <class T>
JsonField listField(std::string_view key, std::vector<T>& out,
                    std::function<Error(const Json&, T&)> decodeElement) {
  return {key, [&out, decodeElement = std::move(decodeElement)](const Json& v,
                                                                const std::string& where) {
            return decodeList<T>(v, where, out, decodeElement);
          }};
}
