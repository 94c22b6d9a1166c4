// The host's accounts as one process sees them: a test that depends on
// whether an account exists (the installation's "mokal", say) must not
// depend on the machine it runs on. In a child process, enter_account_view
// makes a private mount namespace whose passwd and group files are the
// host's with the account put in (with the given ids) or taken out, and
// whose name service reads those files only; the child, and what it
// executes, see that view and nothing else changes.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace testsupport {

struct AccountIds {
  uid_t uid;
  gid_t gid;
};

// In the calling process (a child of the test: the mount namespace is for
// good): the account `name` exists with `ids`, or (nullopt) does not. The
// files of the view are written into `scratch_dir`. True when the process
// now sees the account so: through the view, or, where no mount namespace
// can be made, because the host's own files already show it so.
bool enter_account_view(const std::string& scratch_dir, const std::string& name, std::optional<AccountIds> ids);

}  // namespace testsupport
