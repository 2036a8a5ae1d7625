#include "host/sim/simstate_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "host/mx.h"

namespace msp::sim {

namespace {

constexpr int kMaxDepth = 32;
constexpr size_t kMaxBytes = size_t{1} << 28;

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

class Reader {
public:
    // file_bytes bounds the values a file can hold: each takes a line of 6 bytes at least.
    Reader(std::istream& in, std::string path, size_t file_bytes)
        : in_(in), path_(std::move(path)), max_values_(file_bytes / 6) {}

    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("SimState file \"" + path_ + "\" line " +
                                 std::to_string(line_no_) + ": " + what);
    }
    std::istringstream next_line() {
        std::string line;
        if (!std::getline(in_, line)) fail("unexpected end of file");
        ++line_no_;
        return std::istringstream(line);
    }
    template <class T>
    static bool get(std::istringstream& s, T& v) {
        return static_cast<bool>(s >> v);
    }
    size_t count(std::istringstream& s, const char* what) {
        long long v = -1;
        if (!(s >> v) || v < 0 || static_cast<unsigned long long>(v) > kMaxBytes)
            fail(std::string("bad ") + what);
        return static_cast<size_t>(v);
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
        if (s >> extra) fail("unexpected \"" + extra + "\"");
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
            long cls = -1;
            if (!(s >> cls) || !numeric_class(static_cast<int>(cls))) fail("bad numeric class");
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
            if (m * n > max_values_ / std::max<size_t>(nf, 1))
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
        fail("unknown value kind \"" + kind + "\"");
    }

private:
    static size_t element_size(mxClassID cls) {
        Owned probe(mxCreateNumericMatrix_800(0, 0, cls, mxREAL));
        return mxGetElementSize(probe.get());
    }

    std::istream& in_;
    std::string path_;
    size_t max_values_;
    int line_no_ = 0;
};

}  // namespace

void write_simstate_file(const std::string& path, const SimStateFile& f) {
    std::ostringstream out;
    char time[64];
    std::snprintf(time, sizeof time, "%a", f.time);
    out << "msp-simstate 1\nblock " << f.identity << "\ntime " << time << '\n';
    write_value(out, f.value, 0);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) throw std::runtime_error("cannot write SimState file \"" + path + "\"");
    file << out.str();
    if (!file.flush()) throw std::runtime_error("cannot write SimState file \"" + path + "\"");
}

SimStateFile read_simstate_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) throw std::runtime_error("cannot read SimState file \"" + path + "\"");
    const std::streamoff size = file.tellg();
    file.seekg(0);
    Reader r(file, path, size > 0 ? static_cast<size_t>(size) : 0);
    SimStateFile out;
    {
        auto s = r.next_line();
        std::string magic, version;
        s >> magic >> version;
        if (magic != "msp-simstate" || version != "1")
            r.fail("not a SimState file of this program");
    }
    {
        auto s = r.next_line();
        std::string tag;
        s >> tag;
        if (tag != "block") r.fail("expected the block line");
        std::getline(s >> std::ws, out.identity);
    }
    {
        auto s = r.next_line();
        std::string tag, t;
        s >> tag >> t;
        char* end = nullptr;
        out.time = std::strtod(t.c_str(), &end);
        if (tag != "time" || t.empty() || *end != '\0' || !std::isfinite(out.time))
            r.fail("bad time line");
    }
    Owned v = r.value(0);
    std::string rest;
    if (file >> rest) r.fail("data after the value");
    out.value = v.release();
    return out;
}

}  // namespace msp::sim
