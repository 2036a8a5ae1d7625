#pragma once
// printf, strtod and their kin follow LC_NUMERIC, which a host sets to its user's locale
// (setlocale(LC_ALL, "")) before it loads a module: a decimal comma would refuse "0.5" on a
// command line, write SimState files that another locale cannot read, and change the runtime's
// and the modules' messages. While a CLocale lives, the calling thread alone formats and reads
// numbers as in "C". Part of the platform interface, as it wraps the system's per-thread locale.
#include <locale.h>

namespace msp::host {

class CLocale {
public:
    CLocale() : previous_(c() != nullptr ? uselocale(c()) : nullptr) {}
    ~CLocale() {
        if (previous_ != nullptr) uselocale(previous_);
    }
    CLocale(const CLocale&) = delete;
    CLocale& operator=(const CLocale&) = delete;

private:
    static locale_t c() {
        static const locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
        return locale;
    }
    locale_t previous_;
};

}  // namespace msp::host
