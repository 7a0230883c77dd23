// Instrumentation of interface calls: hooks that a test or tool installs per interface.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace android::hardware::details {

enum class InstrumentationEvent { SERVER_API_ENTRY, SERVER_API_EXIT, CLIENT_API_ENTRY, CLIENT_API_EXIT, PASSTHROUGH_ENTRY, PASSTHROUGH_EXIT };

using InstrumentationCallback = std::function<void(InstrumentationEvent event, const char* package,
                                                   const char* version, const char* interface,
                                                   const char* method, std::vector<void*>* args)>;

class HidlInstrumentor {
public:
    HidlInstrumentor(const std::string& package, const std::string& interface);
    virtual ~HidlInstrumentor();

    // Re-reads whether instrumentation is enabled (property "hal.instrumentation.enable")
    // and reloads the registered hooks.
    void configureInstrumentation(bool log = true);
    // Host hook: every instrumentor configured after this call runs `callback`.
    static void registerInstrumentationCallback(const InstrumentationCallback& callback);

    bool mEnableInstrumentation = false;
    std::vector<InstrumentationCallback> mInstrumentationCallbacks;

private:
    std::string mInstrumentationLibPackage;
    std::string mInterfaceName;
};

}  // namespace android::hardware::details
