// The extension module tome._tome: the C API of <tome/tome_c.h> for Python.
// The Pythonic face (tome.open, chapters, exceptions) is the package's
// __init__.py; this file moves bytes and releases the interpreter's lock
// around every call that reads, expands or packs.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <tome/tome_c.h>

namespace py = pybind11;

namespace {

// A failure on its way to Python: the package turns it into the tome.Error
// subclass of its code.
struct ModuleError {
    int code;
    std::string message;
};

// Null and the empty string both count as no message, and the name of the code stands in. The text
// is copied into the exception, so message may belong to a handle that closes while the stack
// unwinds.
void Raise(int code, const char* message) {
    throw ModuleError{code, message != nullptr && *message != '\0' ? message : tome_error_name(code)};
}

// Owns a buffer that the library hands out, so that it goes back through tome_free also when
// HandedOut leaves by an exception.
struct Memory {
    void* data = nullptr;
    ~Memory() { tome_free(data); }
};

// Owns one library handle and closes it when the Python object goes. Copying is deleted because
// two copies would close the same handle twice.
class Reader {
  public:
    explicit Reader(tome_reader* opened) : handle(opened) {}
    ~Reader() { tome_reader_close(handle); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Runs open without the interpreter's lock and looks at its code with the lock held again. The
    // handle is wrapped in a Reader before that check, since a failed open may leave one that
    // carries the message: Raise copies the message, then the Reader closes the handle as the
    // exception leaves.
    template <typename Open>
    static std::unique_ptr<Reader> Opened(Open&& open) {
        tome_reader* handle = nullptr;
        int code;
        {
            py::gil_scoped_release unlocked;
            code = open(&handle);
        }
        auto reader = std::make_unique<Reader>(handle);
        if (code != TOME_OK) Raise(code, tome_reader_message(handle));
        return reader;
    }

    // (number, name, lines, size, first block, last block) of every chapter.
    std::vector<std::tuple<uint32_t, py::bytes, uint64_t, uint64_t, uint32_t, uint32_t>> Chapters() {
        // Plain C structs are filled while the lock is released; the Python objects are made from
        // them further down, once it is held again.
        std::vector<tome_chapter_info> infos(tome_reader_chapter_count(handle));
        int code = TOME_OK;
        {
            py::gil_scoped_release unlocked;
            // Stops at the first failure, so that code and the handle's message still belong to
            // the chapter that failed.
            for (size_t i = 0; i < infos.size() && code == TOME_OK; ++i)
                code = tome_reader_chapter_info(handle, i, &infos[i]);
        }
        if (code != TOME_OK) Raise(code, tome_reader_message(handle));
        std::vector<std::tuple<uint32_t, py::bytes, uint64_t, uint64_t, uint32_t, uint32_t>> chapters;
        // Names go out as bytes, with no decoding here; py::bytes reads each up to its terminating
        // NUL.
        for (const tome_chapter_info& info : infos)
            chapters.emplace_back(info.number, py::bytes(info.name), info.lines, info.size, info.first_block,
                                  info.last_block);
        return chapters;
    }

    size_t Find(const std::string& query) {
        size_t index = 0;
        int code;
        {
            py::gil_scoped_release unlocked;
            code = tome_reader_find_name(handle, query.c_str(), &index);
        }
        if (code != TOME_OK) Raise(code, tome_reader_message(handle));
        return index;
    }

    // The text gathers in a C++ string through Append, because no Python object may be touched
    // while the lock is released. It becomes bytes only after success; what a failed read had
    // already appended is dropped with the string.
    py::bytes Read(size_t index, int lineEnd) {
        std::string text;
        int code;
        {
            py::gil_scoped_release unlocked;
            code = tome_reader_read_cb(handle, index, lineEnd, &Append, &text);
        }
        if (code != TOME_OK) Raise(code, tome_reader_message(handle));
        return py::bytes(text);
    }

    void Check() {
        int code;
        {
            py::gil_scoped_release unlocked;
            code = tome_reader_check(handle);
        }
        if (code != TOME_OK) Raise(code, tome_reader_message(handle));
    }

  private:
    // Static, since the C interface calls it through a plain function pointer. context is the
    // string that Read passed, and each piece goes to its end.
    static int Append(void* context, const char* data, size_t size) {
        static_cast<std::string*>(context)->append(data, size);
        return 0;
    }
    tome_reader* handle;
};

// A call without a handle that hands out memory: run unlocked, raise on failure.
template <typename Call>
py::bytes HandedOut(Call&& call) {
    Memory out;
    size_t size = 0;
    int code;
    std::string message;
    {
        py::gil_scoped_release unlocked;
        code = call(&out.data, &size);
        // Copied straight after the failed call, so that no other library call of this thread
        // comes between the failure and its message.
        if (code != TOME_OK) message = tome_last_message();
    }
    if (code != TOME_OK) Raise(code, message.c_str());
    // The size is passed, so zero bytes inside the result are kept. The bytes object holds its own
    // copy, made before out frees the buffer.
    return py::bytes(static_cast<const char*>(out.data), size);
}

}  // namespace

PYBIND11_MODULE(_tome, m) {
    m.doc() = "The C interface of the tome library; use the package tome.";
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            // An exception of another type leaves this function again, and pybind11 offers it to
            // the translators registered earlier.
            if (thrown) std::rethrow_exception(thrown);
        } catch (const ModuleError& error) {
            py::object type = py::module_::import("tome").attr("_error_type")(error.code);
            py::object value = type(error.code, error.message);
            PyErr_SetObject(type.ptr(), value.ptr());
        }
    });
    m.def("version", [] { return std::string(tome_version()); });
    m.def("version_number", [] { return tome_version_number(); });
    m.def("error_name", [](int code) { return std::string(tome_error_name(code)); });
    // The codes of <tome/tome_c.h> by name, so that the package's table of
    // exceptions is made from the header's values, not a copy of them.
    py::dict codes;
    codes["OK"] = TOME_OK;
    codes["OPEN_FAILED"] = TOME_OPEN_FAILED;
    codes["READ_FAILED"] = TOME_READ_FAILED;
    codes["WRITE_FAILED"] = TOME_WRITE_FAILED;
    codes["TOO_LARGE"] = TOME_TOO_LARGE;
    codes["NOT_HELP_FILE"] = TOME_NOT_HELP_FILE;
    codes["CORRUPT"] = TOME_CORRUPT;
    codes["TRUNCATED"] = TOME_TRUNCATED;
    codes["NOT_FOUND"] = TOME_NOT_FOUND;
    codes["AMBIGUOUS"] = TOME_AMBIGUOUS;
    codes["BUFFER_TOO_SMALL"] = TOME_BUFFER_TOO_SMALL;
    codes["STOPPED"] = TOME_STOPPED;
    codes["OUT_OF_MEMORY"] = TOME_OUT_OF_MEMORY;
    codes["INVALID_ARGUMENT"] = TOME_INVALID_ARGUMENT;
    codes["INTERNAL"] = TOME_INTERNAL;
    m.attr("codes") = codes;

    // No constructor is bound, so Python gets a Reader only from the open functions below. Their
    // unique_ptr is the default holder of py::class_, so ownership passes to the Python object.
    py::class_<Reader>(m, "Reader")
        .def_static(
            "open_path",
            [](const std::string& path) {
                return Reader::Opened([&](tome_reader** r) { return tome_reader_open(path.c_str(), r); });
            })
        .def_static("open_bytes",
                    [](const std::string& data) {
                        return Reader::Opened([&](tome_reader** r) {
                            return tome_reader_open_bytes(data.data(), data.size(), r);
                        });
                    })
        .def_static("open_fd",
                    [](int fd) {
                        return Reader::Opened([&](tome_reader** r) { return tome_reader_open_fd(fd, r); });
                    })
        .def("chapters", &Reader::Chapters)
        .def("find", &Reader::Find)
        .def("read", &Reader::Read)
        .def("check", &Reader::Check);

    // pybind11 copies the argument into text before the lock is released, so the library reads no
    // memory of a Python object. The same holds for unpack and convert.
    m.def("pack", [](const std::string& text, unsigned blockSize, int flags) {
        return HandedOut([&](void** out, size_t* size) {
            return tome_pack(text.data(), text.size(), blockSize, flags, out, size);
        });
    });
    m.def("unpack", [](const std::string& packed) {
        return HandedOut(
            [&](void** out, size_t* size) { return tome_unpack(packed.data(), packed.size(), out, size); });
    });
    m.def("convert", [](const std::string& text, int encoding, bool fromUtf8) {
        return HandedOut([&](void** out, size_t* size) {
            return tome_convert(text.data(), text.size(), encoding, fromUtf8 ? 1 : 0, out, size);
        });
    });
}
