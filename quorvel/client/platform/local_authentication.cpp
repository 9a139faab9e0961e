/*
 * Supplies the platform check as one shared object that reports itself unavailable and answers
 * every request with false, asking nobody.
 */
#include "quorvel/client/platform/local_authentication.h"

namespace quorvel {

namespace {

class NoLocalAuthentication final : public LocalAuthentication {
public:
    bool isAvailable() const override { return false; }
    QCoro::Task<bool> authenticate(QString) override { co_return false; }
};

} // namespace

LocalAuthentication &LocalAuthentication::platform()
{
    static NoLocalAuthentication none;
    return none;
}

} // namespace quorvel
