// The Python module `vellum`: the reading side of the library for scripts. Type strings become
// descriptions, stored data becomes Python values in the tool's JSON view, and both go back to
// bytes. Every failure reaches Python as ValueError with the library's reason.
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "JsonView.h"
#include "runtime/DebugStream.h"
#include "runtime/KoExcept.h"
#include "vellum.h"

namespace py = pybind11;

namespace {

// As the tool: a type string or datum may not make the module take more than this for a value.
constexpr uint64_t kMaxDatumBytes = uint64_t{64} << 20;

// The running library, started by the first call and again after a failed start. The caller
// holds the GIL, which orders every call of the module.
std::optional<vellum::Session>& Library() {
  static std::optional<vellum::Session> session;
  return session;
}

void StartLibrary() {
  std::optional<vellum::Session>& session = Library();
  if (session && session->Status() == 0) return;
  session.reset();
  // Reasons reach Python in the exception; nothing is written to the script's standard error.
  SetDebugSink([](const DebugMessage&) {});
  session.emplace();
  if (const int32_t status = session->Status(); status != 0) {
    session.reset();
    throw py::value_error("the type manager did not start (status " + std::to_string(status) + ")");
  }
}

// The interpreter's exit stops the library while the library's own statics, made lazily by the
// start, still exist: a session left to static destruction would outlive them.
void StopLibrary() {
  Library().reset();
  SetDebugSink(DebugSink());
}

[[noreturn]] void Refuse(const std::string& what, int32_t status) {
  std::string text = what + " (status " + std::to_string(status) + ")";
  if (const std::string reason = vellum::LastRefusal(); !reason.empty()) text += ": " + reason;
  throw py::value_error(text);
}

// Runs one call of the module: the library started, its refusal record fresh, and whatever it
// throws turned into a Python exception rather than the end of the interpreter.
template <class Body>
auto Guarded(Body body) -> decltype(body()) {
  StartLibrary();
  vellum::ClearRefusal();
  try {
    return body();
  } catch (const py::error_already_set&) {
    throw;
  } catch (const py::builtin_exception&) {
    throw;
  } catch (const KoExcept& e) {
    throw py::value_error("the library failed (status " + std::to_string(e.Status()) + "): " + e.Message());
  } catch (const JsonViewError& e) {
    throw py::value_error(e.what());
  } catch (const ParseException& e) {
    throw py::value_error(std::string("cannot parse the type notation: ") + e.what());
  } catch (const std::bad_alloc&) {
    throw py::value_error("out of memory (status 2)");
  } catch (const std::exception& e) {
    throw py::value_error(std::string("unexpected failure: ") + e.what());
  }
}

// The bytes of any object with the buffer protocol (bytes, bytearray, memoryview). Asking for a
// simple buffer makes Python refuse a view with gaps, which a plain copy of its length would read past.
std::vector<uint8_t> BytesOf(const py::buffer& object) {
  Py_buffer view;
  if (PyObject_GetBuffer(object.ptr(), &view, PyBUF_SIMPLE) != 0) {
    const py::error_already_set error;
    throw py::value_error(std::string("cannot read the bytes: ") + error.what());
  }
  const auto* start = static_cast<const uint8_t*>(view.buf);
  const auto size = static_cast<size_t>(view.len);
  std::vector<uint8_t> bytes;
  if (size <= UINT32_MAX) bytes.assign(start, start + size);
  PyBuffer_Release(&view);
  if (size > UINT32_MAX) throw py::value_error("more than 4 GiB of bytes");
  return bytes;
}

std::vector<TDR> DecodeTypeString(const py::buffer& object) {
  const std::vector<uint8_t> bytes = BytesOf(object);
  PersistTDData persist(vellum::CurrentVersion());
  persist.SetDefaultDataLimit(kMaxDatumBytes);
  TMTypeList list;
  if (const int32_t status = UnFlattenListOfTypes(&persist, bytes.data(), static_cast<uint32_t>(bytes.size()), &list,
                                                  nullptr, 0, nullptr);
      status != 0)
    Refuse("cannot decode the type string", status);
  std::vector<TDR> types;
  for (int32_t i = 0; i < list.GetNumTypes(); ++i) types.push_back(list.GetType(static_cast<uint32_t>(i)));
  return types;
}

TDR ParseNotation(const std::string& text) { return ParseInterpretedString(text, nullptr); }

// The type of a data call: notation text, or a type string of one entry.
TDR DataType(const py::object& type) {
  if (py::isinstance<py::str>(type)) return ParseNotation(type.cast<std::string>());
  if (!py::isinstance<py::buffer>(type)) throw py::type_error("a type is notation text (str) or a type string (bytes)");
  const std::vector<uint8_t> bytes = BytesOf(type.cast<py::buffer>());
  PersistTDData persist(vellum::CurrentVersion());
  persist.SetDefaultDataLimit(kMaxDatumBytes);
  TDR result;
  if (const int32_t status = UnFlattenOneType(&persist, bytes.data(), static_cast<uint32_t>(bytes.size()), &result, nullptr);
      status != 0)
    Refuse("cannot decode the type string", status);
  return result;
}

// A value of `type`, once the module can show and hold its values.
vellum::Value MakeValue(const TDR& type) {
  if (const std::string refusal = JsonViewRefusal(type); !refusal.empty())
    throw py::value_error("cannot show values of this type: " + refusal);
  if (const uint64_t bytes = type.DefaultDataBytes(); bytes > kMaxDatumBytes)
    throw py::value_error("a value of this type takes " + std::to_string(bytes) + " bytes in memory, more than " +
                          std::to_string(kMaxDatumBytes));
  vellum::Value datum(type);
  if (datum.Status() != 0) Refuse("cannot make a value of the type", datum.Status());
  return datum;
}

// A descriptor's name, None when it has none.
py::object NameOf(const TDR& type) {
  std::string name;
  return type && type.GetName(&name) == 0 && !name.empty() ? py::object(py::str(name)) : py::object(py::none());
}

py::list DescribeTypes(const py::buffer& bytes) {
  return Guarded([&] {
    py::list result;
    for (const TDR& type : DecodeTypeString(bytes)) {
      py::dict entry;
      entry["notation"] = TypeToInterpretedString(type);
      entry["name"] = NameOf(type);
      // A cluster's element names, which the notation does not write.
      if (const TDRCluster cluster = vellum::As<TDRCluster>(type)) {
        py::list names;
        for (int32_t i = 0; i < cluster.GetNumElts(); ++i) names.append(NameOf(cluster.GetEltTD(i)));
        entry["names"] = names;
      }
      entry["code"] = type ? static_cast<int32_t>(type.GetTypeCode()) : -1;
      entry["size"] = type.DataSize();
      entry["alignment"] = type.GetAlignment();
      result.append(entry);
    }
    return result;
  });
}

py::bytes EncodeTypeString(const std::string& notation) {
  return Guarded([&] {
    const TDR type = ParseNotation(notation);
    vellum::OwnedHandle flat;
    if (const int32_t status = FlattenOneType(nullptr, type, flat.Out(), nullptr); status != 0)
      Refuse("cannot write the type string", status);
    const auto bytes = flat.Bytes();
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  });
}

py::object DecodeData(const py::object& typeArgument, const py::buffer& data, bool named) {
  return Guarded([&] {
    const TDR type = DataType(typeArgument);
    vellum::Value datum = MakeValue(type);
    const std::vector<uint8_t> bytes = BytesOf(data);
    size_t used = 0;
    if (const int32_t status = vellum::UnflattenData(bytes, &datum, 0, &used); status != 0)
      Refuse("cannot read the data", status);
    if (used != bytes.size()) {
      throw py::value_error(std::to_string(bytes.size() - used) + " byte(s) follow the value, which ends at byte " +
                            std::to_string(used));
    }
    const std::string text = DataToJson(type, datum.Data(), named).dump();
    return py::module_::import("json").attr("loads")(text);
  });
}

py::bytes EncodeData(const py::object& typeArgument, const py::object& value) {
  return Guarded([&] {
    const TDR type = DataType(typeArgument);
    vellum::Value datum = MakeValue(type);
    const std::string text = py::module_::import("json").attr("dumps")(value).cast<std::string>();
    JsonValue json;
    try {
      json = JsonValue::parse(text);
    } catch (const JsonValue::parse_error&) {
      throw py::value_error("the value has no JSON form (NaN and infinities are written \"NaN\", \"Infinity\")");
    }
    JsonToData(type, json, datum.Data());
    std::vector<uint8_t> flat;
    if (const int32_t status = vellum::FlattenData(datum, &flat); status != 0) Refuse("cannot flatten the value", status);
    return py::bytes(reinterpret_cast<const char*>(flat.data()), flat.size());
  });
}

}  // namespace

PYBIND11_MODULE(vellum, module) {
  py::module_::import("atexit").attr("register")(py::cpp_function(&StopLibrary));
  module.doc() = "Stored type strings and data of vellum, read and written from Python.";
  module.def("decode_typestring", &DescribeTypes, py::arg("typestring"),
             "The entries of a type string: a list of dicts with notation, name (None when unnamed), "
             "code, size and alignment.");
  module.def("encode_typestring", &EncodeTypeString, py::arg("notation"),
             "The type string (bytes) of a type written in the notation.");
  module.def("decode_data", &DecodeData, py::arg("type"), py::arg("data"), py::arg("named") = false,
             "The value that flattened data of `type` (notation str or type string bytes) holds, in the "
             "JSON view of the vellum tool; with named, clusters with distinct names as dicts.");
  module.def("encode_data", &EncodeData, py::arg("type"), py::arg("value"),
             "The flattened data (bytes) of `value`, given in the JSON view, as a value of `type`.");
}
