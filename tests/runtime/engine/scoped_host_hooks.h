#pragma once
// Installs a host-hook table for a scope and puts back the one before it, also when a failed
// assertion leaves the test early (the table is process-wide: a hook left behind would answer
// the next test's calls).

#include "runtime/engine/ne_host_hooks.h"

class ScopedHostHooks {
public:
    explicit ScopedHostHooks(const NeHostHooks& table) : saved_(*ne_host_hooks()) {
        ne_host_hooks_install(&table);
    }
    ~ScopedHostHooks() { ne_host_hooks_install(&saved_); }
    ScopedHostHooks(const ScopedHostHooks&) = delete;
    ScopedHostHooks& operator=(const ScopedHostHooks&) = delete;

private:
    NeHostHooks saved_;
};
