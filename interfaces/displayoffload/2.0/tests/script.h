// A script of interface calls shared by the calling and the serving side: each case names a
// method, the arguments the client sends and the results the server gives back. The client
// plays the cases in order through a proxy; the recording implementations on the serving side
// (in this process or another) compare what arrives with the case the script expects next,
// answer with that case's results and keep a log of verdicts.
#pragma once

#include <gtest/gtest.h>
#include <vendor/tiskra_brennimar/displayoffload/2.0/IDisplayOffload.h>
#include <vendor/tiskra_brennimar/displayoffload/2.0/IDisplayOffloadNavigation.h>

#include <any>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "same.h"

namespace displayoffload_test {

using ::android::sp;
using ::android::hardware::Return;
using V2_0::IDisplayOffload;
using V2_0::IDisplayOffloadNavigation;

struct Proxies {
    sp<IDisplayOffload> offload;
    sp<IDisplayOffloadNavigation> navigation;
};

struct Case {
    std::string name;
    const char* descriptor;  // of the interface that declares the method
    uint32_t code;           // its transaction code
    std::any args;           // std::tuple of the arguments, as values
    std::any results;        // std::tuple of the results, as values
    bool (*argsMatch)(const std::any& expected, const std::any& received);
    // Makes the call through the proxies and checks the results that come back.
    std::function<::testing::AssertionResult(const Proxies&, const Case&)> call;
};

template <typename C>
const sp<C>& proxyOf(const Proxies& p) {
    if constexpr (std::is_same_v<C, IDisplayOffload>) {
        return p.offload;
    } else {
        return p.navigation;
    }
}

template <typename Tuple>
bool tuplesMatch(const std::any& expected, const std::any& received) {
    const auto* e = std::any_cast<Tuple>(&expected);
    const auto* r = std::any_cast<Tuple>(&received);
    return e != nullptr && r != nullptr && same(*e, *r);
}

template <typename Results>
::testing::AssertionResult compareResults(const Case& c, bool called, const Results& got) {
    if (!called) return ::testing::AssertionFailure() << c.name << ": no results";
    if (!same(got, std::any_cast<const Results&>(c.results)))
        return ::testing::AssertionFailure() << c.name << ": results differ";
    return ::testing::AssertionSuccess();
}

// A method that returns nothing or one scalar: Return<R> m(P...).
template <typename C, typename R, typename... P>
Case scalarCase(std::string name, uint32_t code, Return<R> (C::*m)(P...), std::tuple<std::decay_t<P>...> args,
                std::conditional_t<std::is_void_v<R>, std::tuple<>, std::tuple<R>> results = {}) {
    using Args = std::tuple<std::decay_t<P>...>;
    using Results = decltype(results);
    auto call = [m](const Proxies& p, const Case& c) -> ::testing::AssertionResult {
        Return<R> ret = std::apply([&](const auto&... a) { return ((*proxyOf<C>(p)).*m)(a...); },
                                   std::any_cast<const Args&>(c.args));
        if (!ret.isOk()) return ::testing::AssertionFailure() << c.name << ": " << ret.description();
        if constexpr (std::is_void_v<R>) {
            return ::testing::AssertionSuccess();
        } else {
            return compareResults(c, true, Results(static_cast<R>(ret)));
        }
    };
    return Case{std::move(name), C::descriptor, code, std::move(args), std::move(results), &tuplesMatch<Args>, call};
}

template <typename Cb>
struct CallbackValues;
template <typename... R>
struct CallbackValues<std::function<void(R...)>> {
    using type = std::tuple<std::decay_t<R>...>;
};

template <typename Tuple, size_t... I>
std::tuple<std::tuple_element_t<I, Tuple>...> leading(std::index_sequence<I...>);
// The arguments of a callback method: every parameter but the callback.
template <typename... P>
using LeadingArgs = decltype(leading<std::tuple<std::decay_t<P>...>>(std::make_index_sequence<sizeof...(P) - 1>{}));
template <typename... P>
using LastArg = std::decay_t<std::tuple_element_t<sizeof...(P) - 1, std::tuple<P...>>>;

// A method whose results come through a callback: Return<void> m(A..., m_cb).
template <typename C, typename... P>
Case callbackCase(std::string name, uint32_t code, Return<void> (C::*m)(P...), LeadingArgs<P...> args,
                  typename CallbackValues<LastArg<P...>>::type results) {
    using Args = LeadingArgs<P...>;
    using Results = typename CallbackValues<LastArg<P...>>::type;
    auto call = [m](const Proxies& p, const Case& c) -> ::testing::AssertionResult {
        bool called = false;
        Results got;
        Return<void> ret = std::apply(
            [&](const auto&... a) {
                return ((*proxyOf<C>(p)).*m)(a..., [&](const auto&... r) {
                    called = true;
                    got = Results(r...);
                });
            },
            std::any_cast<const Args&>(c.args));
        if (!ret.isOk()) return ::testing::AssertionFailure() << c.name << ": " << ret.description();
        return compareResults(c, called, got);
    };
    return Case{std::move(name), C::descriptor, code, std::move(args), std::move(results), &tuplesMatch<Args>, call};
}

// Every method of IDisplayOffload 2.0 and IDisplayOffloadNavigation, with empty and filled
// values, in the order the client plays them. Each process builds its own copy.
std::vector<Case> makeScript();

// The binding id that makes a RecordingDisplayOffload report its log through evaluateBinding:
// one pair per call received, key the case name (or "unexpected"), value {1} when the
// arguments were the script's, {0} otherwise.
inline constexpr uint32_t kReportId = 0xFFFFFFFFu;

}  // namespace displayoffload_test
