#pragma once
// A decimal-comma locale for the tests of numbers written under a host's locale, which needs
// no installed locale: localedef (part of the C library's tools) compiles one into a
// temporary folder once per process, and LOCPATH points setlocale there while it is in use.
// Its numbers write like de_DE: a decimal comma and a period between groups of three digits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace msp_test {

// The folder holding the compiled locale "comma"; empty when localedef made none.
inline const std::string& comma_locale_folder() {
    struct Folder {
        std::filesystem::path path;
        std::string made;
        Folder() {
            path = std::filesystem::path(::testing::TempDir()) /
                   ("msp-comma-locale-" + std::to_string(::getpid()));
            std::error_code ec;
            std::filesystem::create_directories(path, ec);
            const std::filesystem::path source = path / "comma.src";
            std::ofstream(source) << "LC_NUMERIC\n"
                                     "decimal_point \"<U002C>\"\n"
                                     "thousands_sep \"<U002E>\"\n"
                                     "grouping 3;3\n"
                                     "END LC_NUMERIC\n";
            // -c: the categories left undefined take the defaults (localedef then warns and
            // exits with 1, but writes the locale).
            const std::string command = "localedef -c -i '" + source.string() + "' '" +
                                        (path / "comma").string() + "' >/dev/null 2>&1";
            (void)std::system(command.c_str());
            if (std::filesystem::exists(path / "comma" / "LC_NUMERIC", ec)) made = path.string();
        }
        ~Folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static const Folder folder;
    return folder.made;
}

// While it lives, the process runs in the comma locale (LC_ALL); then in "C" again, with
// LOCPATH as it was. active() tells whether the locale took, with its decimal comma.
class CommaLocale {
public:
    CommaLocale() {
        if (const char* p = std::getenv("LOCPATH")) locpath_ = p;
        const std::string& folder = comma_locale_folder();
        if (folder.empty()) return;
        ::setenv("LOCPATH", folder.c_str(), 1);
        active_ = std::setlocale(LC_ALL, "comma") != nullptr &&
                  std::string(std::localeconv()->decimal_point) == ",";
    }
    ~CommaLocale() {
        std::setlocale(LC_ALL, "C");
        if (locpath_)
            ::setenv("LOCPATH", locpath_->c_str(), 1);
        else
            ::unsetenv("LOCPATH");
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;
    bool active() const { return active_; }

private:
    std::optional<std::string> locpath_;
    bool active_ = false;
};

}  // namespace msp_test
