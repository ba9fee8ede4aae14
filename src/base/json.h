// The one set of JSON reading rules every format of the launcher uses:
//  - member names match without regard to ASCII letter case, an exact match preferred;
//  - members are applied in document order, so the last of duplicates wins;
//  - unknown members are ignored; a missing member leaves its field as it was;
//  - a value of the wrong JSON type is a type error: the value is skipped,
//    decoding goes on, and the first type error is reported at the end;
//  - null leaves a scalar as it was and resets an optional, list or map;
//  - integers are exact 64-bit values (a fraction or an out-of-range number
//    is a type error).
// A record opts in by specialising JsonFields<T> with its member list:
//
//   template <> struct base::JsonFields<Chunk> {
//     static constexpr auto fields = std::make_tuple(
//         base::JsonField("h", &Chunk::Hash), base::JsonField("s", &Chunk::Size));
//   };
//
// Decoding goes straight into the records through a SAX parser, with no
// document tree in between.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace base {

// The JSON kinds as the decoder sees them.
enum class JsonKind { kNull, kBool, kNumber, kString, kObject, kArray };

// Where the next decoded value goes: an object and the table that fills it.
struct JsonSlot;

struct JsonOps {
  JsonKind want;                       // the JSON kind this target takes (besides null)
  const char* type_name;               // for type errors
  void (*on_null)(void* obj);          // null arrived
  bool (*on_bool)(void* obj, bool v);  // false: wrong type
  bool (*on_int)(void* obj, int64_t v, bool fits);  // integer; fits=false when > INT64_MAX
  bool (*on_uint)(void* obj, uint64_t v);
  bool (*on_string)(void* obj, std::string& v);  // copies: the parser reuses its buffer
  void (*begin)(void* obj);                      // an object or array of the wanted kind starts
  // Object members: the slot for `key`, or false to skip the member.
  bool (*member)(void* obj, std::string_view key, JsonSlot* out);
  // Array elements: the slot for the next element.
  void (*element)(void* obj, JsonSlot* out);
  void (*end)(void* obj);  // an object or array of the wanted kind ended
};

struct JsonSlot {
  void* obj = nullptr;
  const JsonOps* ops = nullptr;
  const char* name = "";  // member name, for messages
};

template <typename T>
struct JsonFields;  // specialise for records

// A type other than std::string that is read from a JSON string opts in by
// specialising this as std::true_type; it is then assigned a
// std::string_view of the text.
template <typename T>
struct JsonText : std::false_type {};

// An array read one element at a time, for documents too large to hold
// decoded: each element is decoded into `scratch`, fresh for each, and handed
// to `each` once complete; nothing of the array is kept. `restart` is called
// when the array starts (or starts over: of a repeated member the last one
// wins, so what was handed on before is void). Null is an empty array.
template <typename U>
struct JsonEach {
  std::function<void()> restart;
  std::function<void(U&)> each;
  U scratch{};
  bool pending = false;  // `scratch` holds an element not yet handed on

  void Start() {
    pending = false;
    if (restart) restart();
  }
  void Flush() {
    if (pending && each) each(scratch);
    pending = false;
  }
};

template <typename T, typename M>
struct JsonFieldDef {
  std::string_view name;
  M T::*ptr;
};
template <typename T, typename M>
constexpr JsonFieldDef<T, M> JsonField(std::string_view name, M T::*ptr) {
  return {name, ptr};
}

// Index of the field whose name matches `key` (exact first, then any letter case), or -1.
int MatchJsonName(const std::string_view* names, size_t n, std::string_view key);

template <typename T>
const JsonOps* JsonOpsFor();

namespace json_detail {

template <typename T>
struct IsVector : std::false_type {};
template <typename U>
struct IsVector<std::vector<U>> : std::true_type {};
template <typename T>
struct IsMap : std::false_type {};
template <typename U>
struct IsMap<std::map<std::string, U>> : std::true_type {};
template <typename T>
struct IsOptional : std::false_type {};
template <typename U>
struct IsOptional<std::optional<U>> : std::true_type {};
template <typename T>
struct IsEach : std::false_type {};
template <typename U>
struct IsEach<JsonEach<U>> : std::true_type {};

inline void NoNull(void*) {}
inline bool NoBool(void*, bool) { return false; }
inline bool NoInt(void*, int64_t, bool) { return false; }
inline bool NoUint(void*, uint64_t) { return false; }
inline bool NoString(void*, std::string&) { return false; }
inline void NoBegin(void*) {}
inline bool NoMember(void*, std::string_view, JsonSlot*) { return false; }
inline void NoElement(void*, JsonSlot*) {}
inline void NoEnd(void*) {}

template <typename T>
struct Record {
  static constexpr auto& fields = JsonFields<T>::fields;
  static constexpr size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;

  static const std::string_view* Names() {
    static const auto names = std::apply(
        [](const auto&... f) {
          std::array<std::string_view, N> a{};
          size_t i = 0;
          ((a[i++] = f.name), ...);
          return a;
        },
        fields);
    return names.data();
  }
  template <size_t I>
  static bool Bind(T* t, int idx, JsonSlot* out) {
    if constexpr (I == N) {
      return false;
    } else {
      if (idx == static_cast<int>(I)) {
        const auto& f = std::get<I>(fields);
        using M = std::remove_cvref_t<decltype(t->*(f.ptr))>;
        out->obj = &(t->*(f.ptr));
        out->ops = JsonOpsFor<M>();
        out->name = f.name.data();
        return true;
      }
      return Bind<I + 1>(t, idx, out);
    }
  }
  static bool Member(void* obj, std::string_view key, JsonSlot* out) {
    int idx = MatchJsonName(Names(), N, key);
    if (idx < 0) return false;
    return Bind<0>(static_cast<T*>(obj), idx, out);
  }
};

}  // namespace json_detail

template <typename T>
const JsonOps* JsonOpsFor() {
  using namespace json_detail;
  if constexpr (std::is_same_v<T, std::string> || JsonText<T>::value) {
    static const JsonOps ops{JsonKind::kString,
                             "string",
                             NoNull,
                             NoBool,
                             NoInt,
                             NoUint,
                             [](void* o, std::string& v) {
                               // A fresh copy is allocated to size; moving would keep the
                               // parser's oversized buffer for every string.
                               static_cast<T*>(o)->assign(std::string_view(v));
                               return true;
                             },
                             NoBegin,
                             NoMember,
                             NoElement,
                             NoEnd};
    return &ops;
  } else if constexpr (std::is_same_v<T, bool>) {
    static const JsonOps ops{JsonKind::kBool,
                             "bool",
                             NoNull,
                             [](void* o, bool v) {
                               *static_cast<bool*>(o) = v;
                               return true;
                             },
                             NoInt,
                             NoUint,
                             NoString,
                             NoBegin,
                             NoMember,
                             NoElement,
                             NoEnd};
    return &ops;
  } else if constexpr (std::is_integral_v<T>) {
    static const JsonOps ops{
        JsonKind::kNumber,
        std::is_signed_v<T> ? "int" : "uint",
        NoNull,
        NoBool,
        [](void* o, int64_t v, bool fits) {
          if (!fits) return false;
          if constexpr (std::is_signed_v<T>) {
            if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
                v > static_cast<int64_t>(std::numeric_limits<T>::max())) {
              return false;
            }
          } else {
            if (v < 0 || static_cast<uint64_t>(v) > std::numeric_limits<T>::max()) return false;
          }
          *static_cast<T*>(o) = static_cast<T>(v);
          return true;
        },
        [](void* o, uint64_t v) {
          if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
          *static_cast<T*>(o) = static_cast<T>(v);
          return true;
        },
        NoString,
        NoBegin,
        NoMember,
        NoElement,
        NoEnd};
    return &ops;
  } else if constexpr (IsOptional<T>::value) {
    using U = typename T::value_type;
    static const JsonOps ops{
        JsonOpsFor<U>()->want,
        JsonOpsFor<U>()->type_name,
        [](void* o) { static_cast<T*>(o)->reset(); },
        [](void* o, bool v) { return JsonOpsFor<U>()->on_bool(&static_cast<T*>(o)->emplace(), v); },
        [](void* o, int64_t v, bool f) {
          return JsonOpsFor<U>()->on_int(&static_cast<T*>(o)->emplace(), v, f);
        },
        [](void* o, uint64_t v) {
          return JsonOpsFor<U>()->on_uint(&static_cast<T*>(o)->emplace(), v);
        },
        [](void* o, std::string& v) {
          return JsonOpsFor<U>()->on_string(&static_cast<T*>(o)->emplace(), v);
        },
        [](void* o) {
          auto* opt = static_cast<T*>(o);
          if (!opt->has_value()) opt->emplace();
          JsonOpsFor<U>()->begin(&**opt);
        },
        [](void* o, std::string_view key, JsonSlot* out) {
          return JsonOpsFor<U>()->member(&**static_cast<T*>(o), key, out);
        },
        [](void* o, JsonSlot* out) { JsonOpsFor<U>()->element(&**static_cast<T*>(o), out); },
        [](void* o) { JsonOpsFor<U>()->end(&**static_cast<T*>(o)); }};
    return &ops;
  } else if constexpr (IsVector<T>::value) {
    using U = typename T::value_type;
    static const JsonOps ops{JsonKind::kArray, "array",
                             [](void* o) { static_cast<T*>(o)->clear(); }, NoBool, NoInt, NoUint,
                             NoString, [](void* o) { static_cast<T*>(o)->clear(); }, NoMember,
                             [](void* o, JsonSlot* out) {
                               auto* v = static_cast<T*>(o);
                               out->obj = &v->emplace_back();
                               out->ops = JsonOpsFor<U>();
                               out->name = "element";
                             },
                             // Growth slack would cost a third more memory on large manifests.
                             [](void* o) { static_cast<T*>(o)->shrink_to_fit(); }};
    return &ops;
  } else if constexpr (IsEach<T>::value) {
    using U = decltype(T::scratch);
    static const JsonOps ops{JsonKind::kArray,
                             "array",
                             [](void* o) { static_cast<T*>(o)->Start(); },
                             NoBool,
                             NoInt,
                             NoUint,
                             NoString,
                             [](void* o) { static_cast<T*>(o)->Start(); },
                             NoMember,
                             [](void* o, JsonSlot* out) {
                               auto* e = static_cast<T*>(o);
                               e->Flush();
                               e->scratch = U{};
                               e->pending = true;
                               out->obj = &e->scratch;
                               out->ops = JsonOpsFor<U>();
                               out->name = "element";
                             },
                             [](void* o) { static_cast<T*>(o)->Flush(); }};
    return &ops;
  } else if constexpr (IsMap<T>::value) {
    using U = typename T::mapped_type;
    static const JsonOps ops{JsonKind::kObject,
                             "object",
                             [](void* o) { static_cast<T*>(o)->clear(); },
                             NoBool,
                             NoInt,
                             NoUint,
                             NoString,
                             NoBegin,
                             [](void* o, std::string_view key, JsonSlot* out) {
                               // A repeated key starts from a fresh value, as if first seen.
                               auto& slot = (*static_cast<T*>(o))[std::string(key)];
                               slot = U{};
                               out->obj = &slot;
                               out->ops = JsonOpsFor<U>();
                               out->name = "value";
                               return true;
                             },
                             NoElement,
                             NoEnd};
    return &ops;
  } else {
    static const JsonOps ops{
        JsonKind::kObject, "object",          NoNull,    NoBool, NoInt, NoUint, NoString,
        NoBegin,           Record<T>::Member, NoElement, NoEnd};
    return &ops;
  }
}

struct JsonDecodeResult {
  bool syntax_ok = false;      // the text is one well-formed JSON value
  std::optional<Error> error;  // the syntax error, else the first type error
};

// Decodes `text` into `slot`. Whatever fitted is stored even when a type
// error is reported; on a syntax error the target may be partly filled.
JsonDecodeResult DecodeJsonInto(std::string_view text, JsonSlot slot);

// The same for a text handed out piece by piece: read(buf, n) gives up to n
// bytes, 0 at the end. A failed read counts as a syntax error.
using JsonReader = std::function<Result<size_t>(char* buf, size_t n)>;
JsonDecodeResult DecodeJsonFrom(const JsonReader& read, JsonSlot slot);

// Decodes `text` into `out` and fails on any syntax or type error.
// As with a lenient decode, a syntax error leaves `out` untouched.
template <typename T>
Status DecodeJson(std::string_view text, T& out) {
  T tmp = out;
  auto r = DecodeJsonInto(text, JsonSlot{&tmp, JsonOpsFor<T>(), ""});
  if (r.syntax_ok) out = std::move(tmp);
  if (r.error) return Fail(*r.error);
  return {};
}

// Decodes leniently: a syntax error leaves `out` untouched and returns false;
// type errors skip the offending members and the rest is kept.
template <typename T>
bool DecodeJsonLenient(std::string_view text, T& out) {
  T tmp = out;
  auto r = DecodeJsonInto(text, JsonSlot{&tmp, JsonOpsFor<T>(), ""});
  if (!r.syntax_ok) return false;
  out = std::move(tmp);
  return true;
}

// A JSON string literal with the escapes the launcher's writers use: HTML-
// sensitive characters and U+2028/U+2029 as \u escapes, invalid UTF-8 as
// U+FFFD.
std::string JsonQuote(std::string_view s);

}  // namespace base
