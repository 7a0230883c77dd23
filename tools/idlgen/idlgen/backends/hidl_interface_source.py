"""NAll.cpp of an interface unit: statics and identity of the interface, then the proxy, the
stub and the pass-through wrapper, and the factory registration run at library load.
"""

from .hidl_interface import (BASE, BASE_OPS, HIDL, arg_names, arg_type, params, ret_type, uses_of)
from .hidl_marshal import CHECK, indent, read_decl, read_value, scalar_io, use_read, write_value

OK = "::android::OK"


def trace(iface, m, side):
    return [f"const bool _hidl_trace = atrace_is_tag_enabled(ATRACE_TAG_HAL);",
            f"if (_hidl_trace) atrace_begin(ATRACE_TAG_HAL, \"HIDL::{iface.name}::{m}::{side}\");"]


TRACE_END = "if (_hidl_trace) atrace_end(ATRACE_TAG_HAL);"


def status_lambda(body):
    """An immediately run lambda returning the first failure of `body`."""
    return ["[&]() -> ::android::status_t {", "    ::android::status_t _hidl_err = ::android::OK;",
            *indent(body), f"    return {OK};", "}()"]


def hash_literal(hexstr):
    b = bytes.fromhex(hexstr)
    return "{{" + ", ".join(f"0x{x:02x}" for x in b) + "}}"


def interface_statics(iface):
    I, N, pkg = iface.name, iface.short, iface.package
    chain = ", ".join([f"{i.cpp}::descriptor" for i in iface.chain()] + [f"{BASE}::IBase::descriptor"])
    hashes = ",\n        ".join(f"{HIDL}::hidl_array<uint8_t, 32>{hash_literal(h)}" for h in iface.hash_chain(pkg))
    lines = [f"const char* {I}::descriptor(\"{iface.descriptor}\");", "",
             f"{HIDL}::Return<void> {I}::interfaceChain(interfaceChain_cb _hidl_cb) {{",
             f"    _hidl_cb({{{chain}}});", f"    return {HIDL}::Void();", "}", "",
             f"{HIDL}::Return<void> {I}::interfaceDescriptor(interfaceDescriptor_cb _hidl_cb) {{",
             f"    _hidl_cb({I}::descriptor);", f"    return {HIDL}::Void();", "}", "",
             f"{HIDL}::Return<void> {I}::getHashChain(getHashChain_cb _hidl_cb) {{",
             f"    _hidl_cb({{\n        {hashes}}});", f"    return {HIDL}::Void();", "}", "",
             f"{HIDL}::Return<::android::sp<{I}>> {I}::castFrom(const ::android::sp<{I}>& parent, bool) {{",
             "    return parent;", "}", ""]
    for anc in iface.chain()[1:] + [None]:
        anc_cpp = anc.cpp if anc else f"{BASE}::IBase"
        lines += [f"{HIDL}::Return<::android::sp<{I}>> {I}::castFrom(const ::android::sp<{anc_cpp}>& parent, bool emitError) {{",
                  f"    return {HIDL}::details::castInterface<{I}, {anc_cpp}, BpHw{N}>(parent, \"{iface.descriptor}\", emitError);",
                  "}", ""]
    lines += [f"::android::sp<{I}> {I}::tryGetService(const std::string& serviceName, bool getStub) {{",
              f"    return {HIDL}::details::getServiceInternal<BpHw{N}>(serviceName, false, getStub);", "}", "",
              f"::android::sp<{I}> {I}::getService(const std::string& serviceName, bool getStub) {{",
              f"    return {HIDL}::details::getServiceInternal<BpHw{N}>(serviceName, true, getStub);", "}", "",
              f"::android::status_t {I}::registerAsService(const std::string& serviceName) {{",
              f"    return {HIDL}::details::registerAsServiceInternal(this, serviceName);", "}", "",
              f"bool {I}::registerForNotifications(const std::string& serviceName,",
              "                                 const ::android::sp<::android::hidl::manager::V1_0::IServiceNotification>& notification) {",
              f"    const ::android::sp<::android::hidl::manager::V1_0::IServiceManager> sm = {HIDL}::defaultServiceManager();",
              "    if (sm == nullptr) return false;",
              f"    {HIDL}::Return<bool> success = sm->registerForNotifications({I}::descriptor, serviceName, notification);",
              "    return success.isOk() && success;", "}", ""]
    return lines


def client_function(iface, m):
    I, N = iface.name, iface.short
    ps = ", ".join(x for x in ["::android::hardware::IInterface* _hidl_this",
                               "::android::hardware::details::HidlInstrumentor* _hidl_this_instrumentor", params(m)] if x)
    writes = ["_hidl_err = _hidl_data.writeInterfaceToken(" + I + "::descriptor);", CHECK]
    for n, t in m.args:
        writes += write_value(t, n, "(&_hidl_data)", n)
    lines = [f"{ret_type(m)} BpHw{N}::_hidl_{m.name}({ps}) {{", "    (void)_hidl_this_instrumentor;"]
    if m.shape == "callback":
        lines += ["    if (!_hidl_cb) {",
                  f"        {HIDL}::details::logAlwaysFatal(\"{m.name}: Null synchronous callback passed.\");", "    }"]
    lines += indent(trace(iface, m.name, "client"))
    lines += [f"    {HIDL}::Status _hidl_status;", "    ::android::status_t _hidl_err;"]
    if m.shape == "scalar":
        rn, rt = m.results[0]
        lines += [f"    {rt.cpp} _hidl_out_{rn}{{}};"]
    lines += ["    {", f"        {HIDL}::Parcel _hidl_data;", f"        {HIDL}::Parcel _hidl_reply;"]
    lines += indent(["_hidl_err = " + status_lambda(writes)[0], *status_lambda(writes)[1:-1], status_lambda(writes)[-1] + ";"], 2)
    if any(t.kind == "interface" for _, t in m.args):
        lines += [f"        if (_hidl_err == {OK}) {HIDL}::ProcessState::self()->startThreadPool();"]
    transact = f"{HIDL}::IInterface::asBinder(_hidl_this)->transact({m.code} /* {m.name} */, _hidl_data, &_hidl_reply, 0 /* flags */"
    if m.shape == "callback":
        reads = [f"_hidl_err = {HIDL}::readFromParcel(&_hidl_status, _hidl_reply);", CHECK,
                 f"if (!_hidl_status.isOk()) return {OK};"]
        for n, t in m.results:
            reads += [read_decl(t, "_hidl_out_" + n)] + read_value(t, "_hidl_out_" + n, "_hidl_reply")
        reads += ["_hidl_cb(" + ", ".join(use_read(t, "_hidl_out_" + n) for n, t in m.results) + ");"]
        handler = status_lambda(reads)
        lines += [f"        ::android::status_t _hidl_reply_err = {OK};",
                  f"        if (_hidl_err == {OK}) {{",
                  f"            _hidl_err = {transact}, [&]({HIDL}::Parcel& _hidl_reply) {{",
                  "                _hidl_reply_err = " + handler[0], *indent(handler[1:-1], 4), "                " + handler[-1] + ";",
                  "            });",
                  f"            if (_hidl_err == {OK}) _hidl_err = _hidl_reply_err;", "        }"]
    else:
        lines += [f"        if (_hidl_err == {OK}) _hidl_err = {transact});",
                  f"        if (_hidl_err == {OK}) _hidl_err = {HIDL}::readFromParcel(&_hidl_status, _hidl_reply);"]
        if m.shape == "scalar":
            rn, rt = m.results[0]
            io, base = scalar_io(rt)
            lines += [f"        if (_hidl_err == {OK} && _hidl_status.isOk()) _hidl_err = _hidl_reply.read{io}(reinterpret_cast<{base}*>(&_hidl_out_{rn}));"]
    lines += [f"        if (_hidl_err != {OK}) _hidl_status.setFromStatusT(_hidl_err);", "    }",
              "    " + TRACE_END]
    if m.shape == "scalar":
        rn, rt = m.results[0]
        lines += [f"    if (!_hidl_status.isOk()) return {ret_type(m)}(_hidl_status);",
                  f"    return {ret_type(m)}(_hidl_out_{rn});"]
    else:
        lines += [f"    return {HIDL}::Return<void>(_hidl_status);"]
    return lines + ["}", ""]


def server_function(iface, m):
    I, N, tag = iface.name, iface.short, f"{iface.package.fqname}::{iface.short}"
    lines = [f"::android::status_t BnHw{N}::_hidl_{m.name}({BASE}::BnHwBase* _hidl_this, const {HIDL}::Parcel& _hidl_data, {HIDL}::Parcel* _hidl_reply, TransactCallback _hidl_cb) {{",
             f"    ::android::status_t _hidl_err = {OK};",
             f"    if (!_hidl_data.enforceInterface({I}::descriptor)) return ::android::BAD_TYPE;"]
    for n, t in m.args:
        lines += ["    " + read_decl(t, n)]
    for n, t in m.args:
        lines += indent(read_value(t, n, "_hidl_data"))
    lines += indent(trace(iface, m.name, "server"))
    lines += [f"    ::android::sp<{I}> _hidl_impl(static_cast<{I}*>(_hidl_this->getImpl().get()));"]
    call_args = [use_read(t, n) for n, t in m.args]
    if m.shape == "void":
        lines += [f"    {HIDL}::Return<void> _hidl_ret = _hidl_impl->{m.name}({', '.join(call_args)});",
                  "    " + TRACE_END, "    _hidl_ret.assertOk();", "    (void)_hidl_cb;",
                  f"    _hidl_err = {HIDL}::writeToParcel({HIDL}::Status::ok(), _hidl_reply);",
                  "    return _hidl_err;"]
    elif m.shape == "scalar":
        rn, rt = m.results[0]
        writes = [f"_hidl_err = {HIDL}::writeToParcel({HIDL}::Status::ok(), _hidl_reply);", CHECK,
                  *write_value(rt, "_hidl_out_" + rn, "_hidl_reply", rn)]
        body = status_lambda(writes)
        lines += [f"    {rt.cpp} _hidl_out_{rn} = _hidl_impl->{m.name}({', '.join(call_args)});",
                  "    _hidl_err = " + body[0], *indent(body[1:-1]), "    " + body[-1] + ";",
                  "    " + TRACE_END, f"    if (_hidl_err != {OK}) return _hidl_err;",
                  "    _hidl_cb(*_hidl_reply);", f"    return {OK};"]
    else:
        res = ", ".join(f"{arg_type(t)} _hidl_out_{n}" for n, t in m.results)
        writes = [f"_hidl_err = {HIDL}::writeToParcel({HIDL}::Status::ok(), _hidl_reply);", CHECK]
        for n, t in m.results:
            writes += write_value(t, "_hidl_out_" + n, "_hidl_reply", n)
        body = status_lambda(writes)
        lines += ["    bool _hidl_callbackCalled = false;",
                  f"    {HIDL}::Return<void> _hidl_ret = _hidl_impl->{m.name}({', '.join(call_args + [''])}[&]({res}) {{",
                  "        if (_hidl_callbackCalled) {",
                  f"            __android_log_assert(nullptr, \"{tag}\", \"{m.name}: _hidl_cb called a second time, but must be called once.\");",
                  "        }", "        _hidl_callbackCalled = true;",
                  "        _hidl_err = " + body[0], *indent(body[1:-1], 2), "        " + body[-1] + ";",
                  "        " + TRACE_END, f"        if (_hidl_err == {OK}) _hidl_cb(*_hidl_reply);", "    });",
                  "    _hidl_ret.assertOk();", "    if (!_hidl_callbackCalled) {",
                  f"        __android_log_assert(nullptr, \"{tag}\", \"{m.name}: _hidl_cb not called, but must be called once.\");",
                  "    }", "    return _hidl_err;"]
    return [l.replace("(, [&]", "([&]") for l in lines] + ["}", ""]


def proxy_impl(iface):
    I, N, pkg = iface.name, iface.short, iface.package
    lines = [f"BpHw{N}::BpHw{N}(const ::android::sp<{HIDL}::IBinder>& _hidl_impl)",
             f"    : BpInterface<{I}>(_hidl_impl), HidlInstrumentor(\"{pkg.fqname}\", \"{I}\") {{}}", ""]
    for m in iface.methods:
        lines += client_function(iface, m)
    for decl, m in iface.all_methods():
        lines += [f"{ret_type(m)} BpHw{N}::{m.name}({params(m)}) {{",
                  f"    return {decl.package.namespace}::BpHw{decl.short}::_hidl_{m.name}({', '.join(x for x in ['this', 'this', arg_names(m)] if x)});",
                  "}", ""]
    for name, ps, args, r in BASE_OPS:
        lines += [f"{HIDL}::Return<{r}> BpHw{N}::{name}({ps}) {{"]
        if name == "linkToDeath":
            lines += ["    return _hidl_mDeathLinks.link(remote(), recipient, cookie, this);"]
        elif name == "unlinkToDeath":
            lines += ["    return _hidl_mDeathLinks.unlink(remote(), recipient);"]
        else:
            lines += [f"    return {BASE}::BpHwBase::_hidl_{name}({', '.join(x for x in ['this', 'this', args] if x)});"]
        lines += ["}", ""]
    lines += [f"void BpHw{N}::onLastStrongRef(const void* id) {{", "    _hidl_mDeathLinks.clear();",
              "    BpHwRefBase::onLastStrongRef(id);", "}", ""]
    return lines


def stub_impl(iface):
    I, N, pkg = iface.name, iface.short, iface.package
    lines = [f"BnHw{N}::BnHw{N}(const ::android::sp<{I}>& _hidl_impl)",
             f"    : BnHw{N}(_hidl_impl, \"{pkg.fqname}\", \"{I}\") {{}}", "",
             f"BnHw{N}::BnHw{N}(const ::android::sp<{I}>& _hidl_impl, const std::string& HidlInstrumentor_package, const std::string& HidlInstrumentor_interface)",
             "    : BnHwBase(_hidl_impl, HidlInstrumentor_package, HidlInstrumentor_interface), _hidl_mImpl(_hidl_impl) {",
             f"    auto prio = {HIDL}::details::getMinSchedulerPolicy(_hidl_impl);",
             "    setMinSchedulerPolicy(prio.first, prio.second);",
             f"    setRequestingSid({HIDL}::details::getRequestingSid(_hidl_impl));", "}", "",
             f"BnHw{N}::~BnHw{N}() = default;  // BnHwBase forgets the cached stub", "",
             f"{HIDL}::Return<void> BnHw{N}::ping() {{ return {HIDL}::Void(); }}", "",
             f"{HIDL}::Return<void> BnHw{N}::getDebugInfo({BASE}::IBase::getDebugInfo_cb _hidl_cb) {{",
             f"    {BASE}::DebugInfo info;", f"    info.pid = {HIDL}::details::getPidIfSharable();",
             f"    info.ptr = {HIDL}::details::debuggable() ? reinterpret_cast<uint64_t>(this) : 0;",
             f"    info.arch = {BASE}::DebugInfo::Architecture::IS_32BIT;",
             "    _hidl_cb(info);", f"    return {HIDL}::Void();", "}", ""]
    for m in iface.methods:
        lines += server_function(iface, m)
    lines += [f"::android::status_t BnHw{N}::onTransact(uint32_t _hidl_code, const {HIDL}::Parcel& _hidl_data,",
              f"                                     {HIDL}::Parcel* _hidl_reply, uint32_t _hidl_flags, TransactCallback _hidl_cb) {{",
              f"    ::android::status_t _hidl_err = {OK};", "    switch (_hidl_code) {"]
    for decl, m in iface.all_methods():
        lines += [f"        case {m.code} /* {m.name} */:",
                  f"            _hidl_err = {decl.package.namespace}::BnHw{decl.short}::_hidl_{m.name}(this, _hidl_data, _hidl_reply, _hidl_cb);",
                  "            break;"]
    lines += ["        default:",
              "            return BnHwBase::onTransact(_hidl_code, _hidl_data, _hidl_reply, _hidl_flags, _hidl_cb);",
              "    }",
              "    if (_hidl_err == ::android::UNEXPECTED_NULL) {",
              f"        _hidl_err = {HIDL}::writeToParcel({HIDL}::Status::fromExceptionCode({HIDL}::Status::EX_NULL_POINTER), _hidl_reply);",
              "    }", "    return _hidl_err;", "}", ""]
    return lines


CANNOT_WRAP = (f"{HIDL}::Status::fromExceptionCode({HIDL}::Status::EX_TRANSACTION_FAILED, "
               "\"Cannot wrap passthrough interface.\")")


def wrap_local(t, name, on_failure):
    """`_hidl_wrapped_<name>`: a local interface object replaced by its pass-through wrapper."""
    w = f"_hidl_wrapped_{name}"
    return [f"{t.cpp} {w} = {name};",
            f"if ({name} != nullptr && !{name}->isRemote()) {{",
            f"    {w} = {t.iface.cpp}::castFrom({HIDL}::details::wrapPassthrough({name}));",
            f"    if ({w} == nullptr) {{", *indent(on_failure), "    }", "}"]


def passthrough_impl(iface):
    I, N, pkg = iface.name, iface.short, iface.package
    lines = [f"Bs{N}::Bs{N}(const ::android::sp<{I}> impl) : HidlInstrumentor(\"{pkg.fqname}\", \"{I}\"), mImpl(impl) {{",
             "    mOnewayQueue.start(3000);", "}", "",
             f"{HIDL}::Return<void> Bs{N}::addOnewayTask(std::function<void(void)> task) {{",
             "    if (!mOnewayQueue.push(task)) {",
             f"        return {HIDL}::Status::fromExceptionCode({HIDL}::Status::EX_TRANSACTION_FAILED,",
             "                                                       \"Passthrough oneway function queue exceeds maximum size.\");",
             "    }", f"    return {HIDL}::Status();", "}", ""]
    for _, m in iface.all_methods():
        lines += [f"{ret_type(m)} Bs{N}::{m.name}({params(m)}) {{"]
        if m.shape == "callback":
            lines += ["    if (!_hidl_cb) {",
                      f"        {HIDL}::details::logAlwaysFatal(\"{m.name}: Null synchronous callback passed.\");", "    }"]
        lines += indent(trace(iface, m.name, "passthrough"))
        args = []
        for n, t in m.args:
            if t.kind != "interface":
                args.append(n)
                continue
            lines += indent(wrap_local(t, n, ["    " + TRACE_END, f"    return {CANNOT_WRAP};"]))
            args.append(f"_hidl_wrapped_{n}")
        if m.shape == "callback":
            res = ", ".join(f"{arg_type(t)} _hidl_out_{n}" for n, t in m.results)
            fwd, wraps = [], []
            for n, t in m.results:
                if t.kind == "interface":
                    # The caller still gets the other results, with a null object in its place.
                    wraps += wrap_local(t, f"_hidl_out_{n}", ["    _hidl_wrap_failed = true;"])
                    fwd.append(f"_hidl_wrapped__hidl_out_{n}")
                else:
                    fwd.append(f"_hidl_out_{n}")
            if wraps:
                lines += ["    bool _hidl_wrap_failed = false;"]
            lines += [f"    auto _hidl_return = mImpl->{m.name}({', '.join(args + [''])}[&]({res}) {{",
                      "        " + TRACE_END, *indent(wraps, 2), f"        _hidl_cb({', '.join(fwd)});", "    });"]
            if wraps:
                lines += ["    if (_hidl_wrap_failed && _hidl_return.isOk()) {", f"        return {CANNOT_WRAP};", "    }"]
            lines += ["    return _hidl_return;"]
        elif m.shape == "scalar":
            rt = m.results[0][1]
            lines += [f"    auto _hidl_return = mImpl->{m.name}({', '.join(args)});",
                      f"    {rt.cpp} _hidl_out = _hidl_return;  // a failed call ends the process here",
                      "    " + TRACE_END, "    return _hidl_out;"]
        else:
            lines += [f"    auto _hidl_return = mImpl->{m.name}({', '.join(args)});", "    " + TRACE_END,
                      "    return _hidl_return;"]
        lines += ["}", ""]
    for name, ps, args, r in BASE_OPS:
        lines += [f"{HIDL}::Return<{r}> Bs{N}::{name}({ps}) {{"]
        lines += indent(trace(iface, name, "passthrough"))
        if name == "setHALInstrumentation":
            lines += ["    configureInstrumentation();", "    " + TRACE_END, f"    return {HIDL}::Void();"]
        elif name == "notifySyspropsChanged":
            lines += ["    return addOnewayTask([impl = mImpl, _hidl_trace] {",
                      "        impl->notifySyspropsChanged().isOk();", "        " + TRACE_END, "    });"]
        else:
            lines += [f"    auto _hidl_return = mImpl->{name}({args});", "    " + TRACE_END, "    return _hidl_return;"]
        lines += ["}", ""]
    return [l.replace("(, [&]", "([&]") for l in lines]


def registration(iface):
    I, N = iface.name, iface.short
    return ["namespace {", "",
            "__attribute__((constructor)) void static_constructor() {",
            f"    {HIDL}::details::getBnConstructorMap().set({I}::descriptor, [](void* iIntf) -> ::android::sp<{HIDL}::IBinder> {{",
            f"        return new BnHw{N}(static_cast<{I}*>(static_cast<{BASE}::IBase*>(iIntf)));", "    });",
            f"    {HIDL}::details::getBsConstructorMap().set({I}::descriptor, [](void* iIntf) -> ::android::sp<{BASE}::IBase> {{",
            f"        return new Bs{N}(static_cast<{I}*>(static_cast<{BASE}::IBase*>(iIntf)));", "    });", "}", "",
            "__attribute__((destructor)) void static_destructor() {",
            f"    {HIDL}::details::getBnConstructorMap().erase({I}::descriptor);",
            f"    {HIDL}::details::getBsConstructorMap().erase({I}::descriptor);", "}", "",
            "}  // namespace", ""]


def source(iface):
    pkg, N = iface.package, iface.short
    _, ifaces = uses_of(iface)
    inc = set()
    for i in ifaces | ({iface.parent} if iface.parent else set()):
        inc |= {f"#include <{i.package.include_dir}/BpHw{i.short}.h>",
                f"#include <{i.package.include_dir}/BnHw{i.short}.h>"}
    lines = ["// Generated by tools/idlgen from the package's definition files. Do not edit.", "",
             f"#include <{pkg.include_dir}/BpHw{N}.h>", f"#include <{pkg.include_dir}/BnHw{N}.h>",
             f"#include <{pkg.include_dir}/Bs{N}.h>", *sorted(inc), "",
             "#include <android/log.h>", "#include <cutils/trace.h>",
             "#include <hidl/HidlPassthroughSupport.h>", "#include <hidl/HidlTransportSupport.h>",
             "#include <hwbinder/ProcessState.h>", "",
             f"namespace {pkg.namespace[2:]} {{", ""]
    lines += interface_statics(iface) + proxy_impl(iface) + stub_impl(iface) + passthrough_impl(iface)
    lines += registration(iface)
    return lines + [f"}}  // namespace {pkg.namespace[2:]}", ""]
