#pragma once

#include "service_options.h"
#include "store.h"

#include <memory>
#include <string>

namespace vellora::service {

struct OpenedStore {
    std::unique_ptr<Store> store;
    // Where the data is, for the start-up log: never a password.
    std::string description;
};

// The shared PostgreSQL database when the options name one, else the SQLite file in the data
// folder (created, readable by the owner only). Throws StoreError, or std::filesystem's error,
// with a message for the operator.
OpenedStore open_store(const ServiceOptions& options);

} // namespace vellora::service
