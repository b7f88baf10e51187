// A group of registry changes written as one.
//
// While a transaction lives, the registry functions called on its thread work on a private copy
// of the hives, under the folder's exclusive lock; Commit writes each changed hive once, and a
// transaction destroyed without Commit leaves the files as they were. Other threads of the process
// wait for the transaction to end, other processes keep reading the files as they were.
// Transactions nest: an inner one that is not committed undoes only its own changes, and only the
// outermost Commit writes.
#pragma once

#include <memory>

#include "Platform/Registry/Registry.h"

namespace kw {

namespace registry {
struct TransactionFrame;
}

class RegistryTransaction {
 public:
  RegistryTransaction();
  ~RegistryTransaction();
  RegistryTransaction(const RegistryTransaction&) = delete;
  RegistryTransaction& operator=(const RegistryTransaction&) = delete;

  // ERROR_SUCCESS when the transaction began (the folder's lock could be taken).
  LSTATUS Status() const { return status_; }

  // Writes the changed hives (outermost transaction only); afterwards the transaction is over.
  LSTATUS Commit();

 private:
  std::unique_ptr<registry::TransactionFrame> frame_;
  LSTATUS status_ = ERROR_SUCCESS;
};

}  // namespace kw
