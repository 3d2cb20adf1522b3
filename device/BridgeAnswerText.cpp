/*
 * Error 0 means the bridge refused; other numbers become system error words.
 */
#include "device/BridgeAnswerText.h"

#include "platform/LastError.h"

std::string strBridgeAnswerText(uint32_t dwError)
{
    return dwError == 0 ? "the bridge refused it" : krv::errorInWords(dwError);
}
