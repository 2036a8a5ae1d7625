// Numbers in the runtime's and the modules' texts, whatever locale the host set.
#pragma once
#include <locale.h>

// printf's %f, %g, %e and %a and strtod follow LC_NUMERIC, which a host sets to its user's
// locale (setlocale(LC_ALL, "")) before it loads a module: a decimal comma would change the
// messages. While a PmCLocale lives, the calling thread alone formats and reads in "C".
class PmCLocale {
public:
    PmCLocale() : previous_(c() != nullptr ? uselocale(c()) : nullptr) {}
    ~PmCLocale() {
        if (previous_ != nullptr) uselocale(previous_);
    }
    PmCLocale(const PmCLocale&) = delete;
    PmCLocale& operator=(const PmCLocale&) = delete;

private:
    static locale_t c() {
        static const locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
        return locale;
    }
    locale_t previous_;
};
