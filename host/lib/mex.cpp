// MEX interface: host messages, warnings, and the call scope that frees temporaries.
#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "host/lib/mx_array.h"

namespace msp::host {

HostError::HostError(std::string id, std::vector<std::string> args)
    : std::runtime_error([&] {
          std::string w = id;
          for (size_t i = 0; i < args.size(); ++i) w += (i ? ", " : ": ") + args[i];
          return w;
      }()),
      id_(std::move(id)),
      args_(std::move(args)) {}

HostError::~HostError() = default;

namespace {
// What the calls in a thread's scope created, made on the first array or block it tracks.
struct Tracked {
    std::unordered_set<mxArray*> arrays;
    std::unordered_set<void*> blocks;
};
// The sets, made on the first array or block a scope tracks. Constant-initialised and trivially
// destructible, so that an access runs no per-thread initialisation check; in the static TLS
// block (the library is loaded with the program or the module that links it, and the few bytes
// fit the room the loader keeps for that), so that it needs no lookup either.
constinit thread_local Tracked* g_tracked [[gnu::tls_model("initial-exec")]] = nullptr;

// A thread's sets go when the thread ends, through a key made when the library loads rather
// than a thread_local owner: registering that owner's destructor allocates at the thread's first
// tracked array, inside a module's call, and glibc ends the process when that allocation fails.
// The main thread's sets stay until the process ends, so that arrays static objects destroy
// during exit still find them.
struct TrackedKey {
    pthread_key_t key{};
    bool made = false;
    TrackedKey() {
        made = pthread_key_create(&key, [](void* sets) {
                   g_tracked = nullptr;
                   delete static_cast<Tracked*>(sets);
               }) == 0;
    }
};
const TrackedKey g_tracked_key;

// The sets of an open scope, which scope_end() then looks into.
Tracked& tracked() {
    detail::g_call_scope.tracked = true;
    if (!g_tracked) {
        auto sets = std::make_unique<Tracked>();
        // Without a key (the process has used them all) the sets stay when the thread ends.
        if (g_tracked_key.made) pthread_setspecific(g_tracked_key.key, sets.get());
        g_tracked = sets.release();
    }
    return *g_tracked;
}
}  // namespace

namespace detail {
constinit thread_local CallScope g_call_scope [[gnu::tls_model("initial-exec")]];
}  // namespace detail

namespace {
// Frees what the outermost call scope tracked; out of line, so that the common end of a
// call that created nothing stays a few instructions.
[[gnu::noinline]] void free_tracked(Tracked* tr) {
    auto arrays = std::move(tr->arrays);
    auto blocks = std::move(tr->blocks);
    tr->arrays.clear();
    tr->blocks.clear();
    for (mxArray* a : arrays)
        if (!a->parent) mxDestroyArray(a);
    for (void* p : blocks) std::free(p);
}
}  // namespace

void detail::scope_release() {
    g_call_scope.tracked = false;
    // What was tracked may have been handed over since: skip rebuilding the empty sets.
    Tracked* tr = g_tracked;
    if (!tr || (tr->arrays.empty() && tr->blocks.empty())) return;
    free_tracked(tr);
}

void keep(mxArray* a) { detail::scope_untrack(a); }

std::vector<std::string>& warnings() {
    static std::vector<std::string> w;
    return w;
}

std::vector<std::string>& plugin_events() {
    static std::vector<std::string> e;
    return e;
}

void remember(std::vector<std::string>& list, std::string text) {
    // Blocks on several threads raise events and warnings at once: one writer at a time.
    static std::mutex writing;
    const std::lock_guard<std::mutex> lock(writing);
    if (list.size() >= kKeptTexts) list.erase(list.begin());
    list.push_back(std::move(text));
}

namespace detail {
void scope_track(mxArray* a) {
    if (g_call_scope.depth > 0) tracked().arrays.insert(a);
}
void scope_untrack(mxArray* a) {
    if (Tracked* tr = g_tracked) tr->arrays.erase(a);
}
void scope_track_block(void* p) {
    if (g_call_scope.depth > 0) tracked().blocks.insert(p);
}
bool scope_untrack_block(void* p) {
    Tracked* tr = g_tracked;
    return tr && tr->blocks.erase(p) > 0;
}
}  // namespace detail

}  // namespace msp::host

namespace {

std::string arg_text(const mxArray* a) {
    if (!a) return "<null>";
    if (a->cls == mxCHAR_CLASS) return msp::host::text_of(a);
    if (mxIsNumeric_800(a) && a->m * a->n == 1) {
        const double v = mxGetScalar_800(a);
        char buf[64];
        if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15)
            std::snprintf(buf, sizeof buf, "%.0f", v);
        else
            std::snprintf(buf, sizeof buf, "%.17g", v);
        return buf;
    }
    return "<array>";
}

bool is_message(const mxArray* a) { return a && a->cls == mxOBJECT_CLASS && !a->fields.empty(); }

}  // namespace

int mexCallHost_800(int nlhs, mxArray* plhs[], int nrhs, mxArray* prhs[], const char* fname) {
    const std::string f = fname ? fname : "";
    if (f == "message") {
        // A message object holds its id and argument texts.
        if (nlhs < 1 || !plhs || nrhs < 1 || !prhs || !prhs[0] || prhs[0]->cls != mxCHAR_CLASS)
            return 1;
        auto msg = std::make_unique<mxArray>();
        msg->cls = mxOBJECT_CLASS;
        msg->m = msg->n = 1;
        for (int i = 0; i < nrhs; ++i) msg->fields.push_back(arg_text(prhs[i]));
        msp::host::detail::scope_track(msg.get());
        plhs[0] = msg.release();
        return 0;
    }
    if (f == "error" || f == "warning") {
        if (nrhs < 1 || !prhs || !is_message(prhs[0])) {
            if (f == "error") throw msp::host::HostError("Host:mexCallHost:BadMessageObject", {});
            return 1;
        }
        const auto& fl = prhs[0]->fields;
        std::vector<std::string> args(fl.begin() + 1, fl.end());
        if (f == "error") throw msp::host::HostError(fl[0], std::move(args));
        msp::host::HostError w(fl[0], std::move(args));
        msp::host::remember(msp::host::warnings(), w.what());
        std::fprintf(stderr, "Warning: %s\n", w.what());
        return 0;
    }
    return 1;
}

void mexWarnMsgTxt_800(const char* text) {
    msp::host::remember(msp::host::warnings(), text ? text : "");
    std::fprintf(stderr, "Warning: %s\n", text ? text : "");
}
