#include "service/soap/Registry.h"

#include <algorithm>
#include <stdexcept>

#include "service/soap/SoapVocabulary.h"

namespace korvane::soap {

std::string InvokableInterfaceEntry::SoapActionFor(std::string_view operationName) const {
    std::string action = soapActionTemplate;
    // The search resumes after the inserted name, so the name itself is not scanned again. With
    // "urn:x/%operationName%" and Ping, the placeholder at 6 is replaced and the next search
    // starts at 10.
    for (auto pos = action.find(OperationNamePlaceholder); pos != std::string::npos;
         pos = action.find(OperationNamePlaceholder, pos + operationName.size())) {
        action.replace(pos, OperationNamePlaceholder.size(), operationName);
    }
    return action;
}

TInvokableClassRegistry& TInvokableClassRegistry::Instance() {
    // Built on first use, so registrations run during static initialisation of other source files
    // find it ready.
    static TInvokableClassRegistry registry;
    return registry;
}

void TInvokableClassRegistry::RegisterInterface(const InterfaceInfo& info, std::string nameSpace) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const auto& e) { return e.info->iid == info.iid; });
    const bool isNew = it == entries_.end();
    InvokableInterfaceEntry& entry = isNew ? entries_.emplace_back() : *it;
    // Registering the same identifier again renews only the info and namespace; result names,
    // action template and document style stay as they were.
    if (isNew) entry.returnNames = std::string(DefaultReturnNames);
    // Only the address is kept, and later searches read iid through it, so the InterfaceInfo must
    // outlive the registry's use.
    entry.info = &info;
    entry.nameSpace = std::move(nameSpace);
}

InvokableInterfaceEntry& TInvokableClassRegistry::Require(std::string_view iid) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const auto& e) { return e.info->iid == iid; });
    if (it == entries_.end()) {
        throw std::logic_error("interface " + std::string(iid) + " is not registered");
    }
    return *it;
}

void TInvokableClassRegistry::RegisterDefaultSOAPAction(std::string_view iid,
                                                        std::string actionTemplate) {
    Require(iid).soapActionTemplate = std::move(actionTemplate);
}

void TInvokableClassRegistry::RegisterInvokeOptions(std::string_view iid, InvokeOption option) {
    if (option == InvokeOption::DocumentStyle) Require(iid).documentStyle = true;
}

const InvokableInterfaceEntry* TInvokableClassRegistry::Find(std::string_view iid) const noexcept {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const auto& e) { return e.info->iid == iid; });
    return it == entries_.end() ? nullptr : &*it;
}

TRemotableTypeRegistry& TRemotableTypeRegistry::Instance() {
    static TRemotableTypeRegistry registry;
    return registry;
}

void TRemotableTypeRegistry::RegisterXSClass(std::type_index type, std::string nameSpace,
                                             std::string internalName, std::string externalName) {
    // Must happen before internalName is moved into the entry below.
    if (externalName.empty()) externalName = internalName;
    // For the same type and internal name the first registration wins; a later one's namespace and
    // external name are ignored.
    bool known = std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) {
        return e.type == type && e.internalName == internalName;
    });
    if (!known) {
        entries_.push_back(
            {type, std::move(nameSpace), std::move(internalName), std::move(externalName)});
    }
}

const RemotableTypeEntry* TRemotableTypeRegistry::FindFirst(std::type_index type) const noexcept {
    // A type may be registered under several internal names; the earliest is returned.
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const auto& e) { return e.type == type; });
    return it == entries_.end() ? nullptr : &*it;
}

}  // namespace korvane::soap
