#include "host/sim/simstate_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "host/c_locale.h"
#include "host/mx.h"
#include "host/sim/output_file.h"
#include "host/sim/sim_inputs.h"

namespace msp::sim {

namespace {

constexpr int kMaxDepth = 32;
constexpr size_t kMaxBytes = size_t{1} << 28;
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{1} << 30;
constexpr const char* kMagic = "msp-simstate";
constexpr const char* kVersion = "2";

// CRC-32 (reflected polynomial 0xEDB88320, as zip and PNG use it): a damaged byte, a lost or
// doubled line, a swapped pair of digits all change it.
uint32_t crc32(const std::string& data) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (const unsigned char b : data) c = table[(c ^ b) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::string hex_of(const void* data, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out.empty() ? "-" : out;
}

bool numeric_class(int cls) { return cls >= mxDOUBLE_CLASS && cls <= mxUINT64_CLASS; }

void write_value(std::ostream& out, const mxArray* a, int depth) {
    if (depth > kMaxDepth) throw std::runtime_error("SimState value nested too deeply");
    if (a == nullptr) {
        out << "empty\n";
        return;
    }
    const size_t m = mxGetM_800(a), n = mxGetN_800(a);
    const int cls = mxGetClassID_800(a);
    if (cls == mxSTRUCT_CLASS) {
        const int nf = mxGetNumberOfFields(a);
        out << "struct " << m << ' ' << n << ' ' << nf << '\n';
        for (int f = 0; f < nf; ++f) {
            const char* name = mxGetFieldNameByNumber(a, f);
            out << "field " << std::strlen(name) << ' ' << hex_of(name, std::strlen(name)) << '\n';
        }
        for (size_t e = 0; e < m * n; ++e)
            for (int f = 0; f < nf; ++f)
                write_value(out, mxGetFieldByNumber_800(a, e, f), depth + 1);
    } else if (cls == mxCELL_CLASS) {
        out << "cell " << m << ' ' << n << '\n';
        for (size_t e = 0; e < m * n; ++e) write_value(out, mxGetCell_800(a, e), depth + 1);
    } else if (cls == mxCHAR_CLASS) {
        const std::string t = msp::host::text_of(a);
        out << "char " << t.size() << ' ' << hex_of(t.data(), t.size()) << '\n';
    } else if (numeric_class(cls) && !mxIsComplex_800(a)) {
        const size_t bytes = m * n * mxGetElementSize(a);
        out << "num " << cls << ' ' << m << ' ' << n << ' ' << hex_of(mxGetData_800(a), bytes)
            << '\n';
    } else {
        throw std::runtime_error("SimState value holds an array of class " + std::to_string(cls) +
                                 ", which the file form does not carry");
    }
}

struct ArrayDeleter {
    void operator()(mxArray* a) const { mxDestroyArray(a); }
};
using Owned = std::unique_ptr<mxArray, ArrayDeleter>;

// The line of text that starts at `at`, without its end, and in *next where the one after it
// starts. A file whose lines end in CR LF reads as the same file: the CR is not part of a line.
std::string_view line_at(std::string_view text, size_t at, size_t* next) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    *next = end + 1;
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Reads the lines of the file's text in place: a string for each line took some 40 times the
// size of a file of short lines.
class Reader {
public:
    // The text bounds the values a file can hold: each takes a line of 6 bytes at least.
    Reader(std::string_view text, std::string path)
        : text_(text), end_(text.size()), path_(std::move(path)), max_values_(text.size() / 6) {}

    [[noreturn]] void fail(const std::string& what) const { fail_at(line_no_, what); }
    [[noreturn]] void fail_at(size_t line, const std::string& what) const {
        throw std::runtime_error("SimState file " + quote_path(path_) + " line " +
                                 std::to_string(line) + ": " + what);
    }
    bool at_end() const { return at_ >= end_; }
    size_t line_no() const { return line_no_; }
    std::istringstream next_line() {
        if (at_end()) fail_at(line_no_ + 1, "unexpected end of file");
        ++line_no_;
        return std::istringstream(std::string(line_at(text_, at_, &at_)));
    }
    // The lines end before the line that starts at `end`.
    void end_lines_at(size_t end) { end_ = end; }
    // The whole next word as a decimal integer from 0 to max, without sign or other text.
    unsigned long long integer(std::istringstream& s, const char* what, unsigned long long max) {
        std::string w;
        unsigned long long v = 0;
        if (!(s >> w)) fail(std::string("missing ") + what);
        const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
        if (ec != std::errc() || end != w.data() + w.size() || v > max)
            fail(std::string("bad ") + what + " " + quote_cut(w));
        return v;
    }
    size_t count(std::istringstream& s, const char* what) {
        return static_cast<size_t>(integer(s, what, kMaxBytes));
    }
    std::vector<unsigned char> bytes(std::istringstream& s, size_t n) {
        std::string h;
        if (!(s >> h)) fail("missing byte data");
        if (n == 0 && h == "-") return {};
        if (h.size() != 2 * n) fail("byte data of the wrong length");
        std::vector<unsigned char> out(n);
        for (size_t i = 0; i < n; ++i) {
            unsigned v = 0;
            for (int k = 0; k < 2; ++k) {
                const char c = h[2 * i + k];
                const int d = (c >= '0' && c <= '9')   ? c - '0'
                              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                                       : -1;
                if (d < 0) fail("bad hexadecimal digit");
                v = v * 16 + static_cast<unsigned>(d);
            }
            out[i] = static_cast<unsigned char>(v);
        }
        return out;
    }
    void end_of(std::istringstream& s) {
        std::string extra;
        if (s >> extra) fail("unexpected " + quote_cut(extra) + " after the line's items");
    }

    Owned value(int depth) {
        if (depth > kMaxDepth) fail("values nested too deeply");
        std::istringstream s = next_line();
        std::string kind;
        s >> kind;
        if (kind == "empty") {
            end_of(s);
            return nullptr;
        }
        if (kind == "num") {
            const auto cls = static_cast<int>(integer(s, "numeric class", mxUINT64_CLASS));
            if (!numeric_class(cls)) fail("bad numeric class " + std::to_string(cls));
            const size_t m = count(s, "row count"), n = count(s, "column count");
            if (m != 0 && n > kMaxBytes / m) fail("array too large");
            // The data must be on the line before the array is made: a declared size alone
            // allocates nothing.
            const size_t element = element_size(static_cast<mxClassID>(cls));
            const auto data = bytes(s, m * n * element);
            end_of(s);
            Owned a(mxCreateNumericMatrix_800(m, n, static_cast<mxClassID>(cls), mxREAL));
            if (!data.empty()) std::memcpy(mxGetData_800(a.get()), data.data(), data.size());
            return a;
        }
        if (kind == "char") {
            const auto data = bytes(s, count(s, "text length"));
            end_of(s);
            const std::string t(data.begin(), data.end());
            if (t.find('\0') != std::string::npos) fail("text with a zero byte");
            return Owned(mxCreateString_800(t.c_str()));
        }
        if (kind == "cell") {
            const size_t m = count(s, "row count"), n = count(s, "column count");
            if (m != 0 && n > kMaxBytes / m) fail("array too large");
            if (m * n > max_values_) fail("more values declared than the file holds");
            end_of(s);
            Owned c(mxCreateCellMatrix_800(m, n));
            for (size_t e = 0; e < m * n; ++e)
                mxSetCell_800(c.get(), e, value(depth + 1).release());
            return c;
        }
        if (kind == "struct") {
            const size_t m = count(s, "row count"), n = count(s, "column count");
            const size_t nf = count(s, "field count");
            if (nf > 4096 || (m != 0 && n > kMaxBytes / m)) fail("struct too large");
            // Each element holds nf values, a line each; a struct without fields holds none.
            if (nf > 0 && m * n > max_values_ / nf)
                fail("more values declared than the file holds");
            end_of(s);
            std::vector<std::string> names(nf);
            for (auto& name : names) {
                std::istringstream f = next_line();
                std::string tag;
                f >> tag;
                if (tag != "field") fail("expected a field name");
                const auto data = bytes(f, count(f, "name length"));
                end_of(f);
                name.assign(data.begin(), data.end());
                if (name.find('\0') != std::string::npos) fail("field name with a zero byte");
            }
            std::vector<const char*> ptrs;
            for (const auto& name : names) ptrs.push_back(name.c_str());
            Owned st(mxCreateStructMatrix_800(m, n, static_cast<int>(nf), ptrs.data()));
            for (size_t e = 0; e < m * n; ++e)
                for (size_t f = 0; f < nf; ++f)
                    mxSetFieldByNumber_800(st.get(), e, static_cast<int>(f),
                                           value(depth + 1).release());
            return st;
        }
        fail("unknown value kind " + quote_cut(kind));
    }

private:
    static size_t element_size(mxClassID cls) {
        Owned probe(mxCreateNumericMatrix_800(0, 0, cls, mxREAL));
        return mxGetElementSize(probe.get());
    }

    std::string_view text_;
    size_t end_;
    std::string path_;
    size_t max_values_;
    size_t line_no_ = 0;
    size_t at_ = 0;  // where the next line starts
};

[[noreturn]] void cannot(const char* what, const std::string& path, const std::string& why) {
    throw std::runtime_error(std::string("cannot ") + what + " SimState file " + quote_path(path) +
                             ": " + why);
}

}  // namespace

std::string simstate_checksum(const std::string& content) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", crc32(content));
    return buf;
}

void write_simstate_file(const std::string& path, const SimStateFile& f) {
    // A missing field is written as "empty", but a missing value is no SimState: a file of one
    // would restore nothing.
    if (f.value == nullptr) cannot("write", path, "no SimState value to write");
    // The block line gives back its text after the blanks that follow "block", up to the line
    // end: an identity the reader would cut or split could never be restored.
    if (f.identity.find_first_of("\r\n") != std::string::npos ||
        (!f.identity.empty() && std::isspace(static_cast<unsigned char>(f.identity.front())))) {
        cannot("write", path,
               "the block identity " + quote_cut(f.identity) + " does not fit on the block line");
    }
    std::ostringstream out;
    char time[64];
    {
        const host::CLocale c;
        std::snprintf(time, sizeof time, "%a", f.time);
    }
    out << kMagic << ' ' << kVersion << "\nblock " << f.identity << "\ntime " << time << '\n';
    try {
        write_value(out, f.value, 0);
    } catch (const std::runtime_error& e) {
        cannot("write", path, e.what());
    }
    const std::string content = out.str();
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) cannot("write", path, "it is a directory");
    // Through a temporary file, as the CSV: a failed write leaves a SimState saved there
    // before as it was.
    const std::string text = content + "checksum " + simstate_checksum(content) + "\n";
    OutputFile file;
    std::string why;
    if (!file.open(path, &why)) cannot("write", path, why);
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    // The write's own reason: the flush of a stream that failed no longer gives one.
    const int write_error = written ? 0 : errno;
    if (!file.finish(written, &why) || !written) {
        if (why.empty() && write_error != 0) why = std::strerror(write_error);
        cannot("write", path, !why.empty() ? why : "write error");
    }
}

namespace {

// The file read whole (its checksum covers it all): no SimState comes near kMaxFileBytes.
std::string whole_text(const std::string& path) {
    std::ifstream file;
    if (const std::string why = open_for_reading(path, file); !why.empty())
        cannot("read", path, why);
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > kMaxFileBytes)
        cannot("read", path, "larger than " + std::to_string(kMaxFileBytes) + " bytes");
    // Read, not copied from the buffer: a copy takes a failed read for the end of the file.
    std::string text;
    if (!ec) text.reserve(static_cast<size_t>(size));
    char chunk[1 << 16];
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0)
        text.append(chunk, static_cast<size_t>(file.gcount()));
    if (file.bad()) cannot("read", path, "read error");
    if (text.empty()) throw std::runtime_error("SimState file " + quote_path(path) + " is empty");
    return text;
}

// The checksum line closes the file (blank lines may follow): it covers every line before it,
// each ended by one LF. It is the last line that is not blank. Gives where it starts, once the
// content matches it.
size_t checked_content_end(const std::string& text, const std::string& path) {
    size_t last = std::string::npos;
    std::string_view sum_line;
    for (size_t at = 0; at < text.size();) {
        const size_t start = at;
        const std::string_view line = line_at(text, at, &at);
        if (!line.empty()) {
            last = start;
            sum_line = line;
        }
    }
    const std::string_view tag = "checksum ";
    if (last == std::string::npos || sum_line.substr(0, tag.size()) != tag) {
        throw std::runtime_error("SimState file " + quote_path(path) +
                                 " does not end in its checksum line: it was cut short or "
                                 "added to");
    }
    std::string content;
    for (size_t at = 0; at < last;) content.append(line_at(text, at, &at)).push_back('\n');
    if (sum_line.substr(tag.size()) != simstate_checksum(content)) {
        throw std::runtime_error("SimState file " + quote_path(path) +
                                 " is damaged: its content does not match its checksum");
    }
    return last;
}

}  // namespace

SimStateFile read_simstate_file(const std::string& path) {
    const std::string text = whole_text(path);

    Reader r(text, path);
    {
        auto s = r.next_line();
        std::string magic, version;
        s >> magic >> version;
        if (magic != kMagic) r.fail("not a SimState file of this program");
        if (version == "1")
            r.fail(
                "a SimState file of version 1, which carries no checksum and is no longer "
                "read: save the state again");
        if (version != kVersion) r.fail("unknown SimState file version " + quote_cut(version));
        r.end_of(s);
    }

    r.end_lines_at(checked_content_end(text, path));

    SimStateFile out;
    {
        auto s = r.next_line();
        std::string t;
        s >> t;
        if (t != "block") r.fail("expected the block line");
        std::getline(s >> std::ws, out.identity);
    }
    {
        auto s = r.next_line();
        std::string t, v;
        s >> t >> v;
        char* end = nullptr;
        {
            const host::CLocale c;
            out.time = std::strtod(v.c_str(), &end);
        }
        if (t != "time" || v.empty() || *end != '\0' || !std::isfinite(out.time))
            r.fail("bad time line");
        r.end_of(s);
    }
    Owned v = r.value(0);
    if (!r.at_end()) r.fail_at(r.line_no() + 1, "data after the value");
    out.value = v.release();
    return out;
}

}  // namespace msp::sim
