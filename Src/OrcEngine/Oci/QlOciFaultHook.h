// The call interface's fault hook, for tests: per environment, "the n-th
// call of a function, or the next statement whose text sent contains a
// pattern, ends with status s and code c". Inert unless armed. It also
// counts the calls of each hooked function (OCILogon2, OCIStmtPrepare,
// OCIStmtExecute, OCIStmtFetch, OCITransCommit, OCITransRollback) and keeps
// the statement texts sent, which carry no bound value.
//
// An armed status below 0 ends the call before its work; status 1 or 100
// replaces the status of a call that succeeded.
#pragma once

#include "OrcEngine/Oci/QlOci.h"

#include <string>
#include <vector>

namespace Qel::Oci {

void OciFaultArmCall(OCIEnv* env, const std::string& function, int nth, sword status, sb4 code);
void OciFaultArmStatement(OCIEnv* env, const std::string& pattern, sword status, sb4 code);
void OciFaultDisarm(OCIEnv* env);
int OciFaultCalls(OCIEnv* env, const std::string& function);
std::vector<std::string> OciFaultStatements(OCIEnv* env);
// The handles made in the process so far, environments among them: code
// that leaves the count as it was made no call that does any work.
long OciFaultHandlesMade();

}  // namespace Qel::Oci
