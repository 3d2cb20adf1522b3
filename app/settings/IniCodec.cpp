/*
 * Turns settings-file text into a record, and a record back into text. IniParseText cuts the text
 * into lines and hands each non-empty one to a Parser. The Parser splits the line into key and
 * value, finds the key in the profile's layout and fills the matching record field by the key's
 * value kind and load rule. It gathers counts and notes in the result it holds by reference. After
 * the last line it lists the keys no line named, and profiles that ask for it get their keyless
 * fields forced. IniFormatText walks the same layout to write every line back.
 */
#include "app/settings/IniCodec.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

// Uses the same blanks the number parser skips. An all-blank text gives an empty view.
std::string_view Trim(std::string_view s)
{
    const size_t nFirst = s.find_first_not_of(kBlanks);
    if (nFirst == std::string_view::npos)
        return {};
    const size_t nLast = s.find_last_not_of(kBlanks);
    return s.substr(nFirst, nLast - nFirst + 1);
}

std::string_view TrimRight(std::string_view s)
{
    const size_t nLast = s.find_last_not_of(kBlanks);
    return nLast == std::string_view::npos ? std::string_view{} : s.substr(0, nLast + 1);
}

struct SplitLine {
    std::string_view key;
    std::string_view value;
};

// A line with no "=" becomes a key with an empty value. The remark test runs before trimming, so
// "k=//x" keeps "//x", while "k= //x" finds the "//" at offset 1 and gives an empty value.
SplitLine Split(std::string_view line)
{
    const size_t nEq = line.find('=');
    std::string_view key = nEq == std::string_view::npos ? line : line.substr(0, nEq);
    std::string_view rest = nEq == std::string_view::npos ? std::string_view{} : line.substr(nEq + 1);
    // A "//" after the start of the value begins a remark; one at its very
    // start is part of the value.
    const size_t nRemark = rest.find("//");
    if (nRemark != std::string_view::npos && nRemark > 0)
        rest = rest.substr(0, nRemark);
    return {Trim(key), Trim(rest)};
}

class Parser {
public:
    Parser(const IniProfile& profile, IniParseResult& result) : m_profile(profile), m_result(result)
    {
        // One flag per layout line, indexed like the layout, so vFinish can tell which keys no
        // line named.
        m_seen.assign(profile.layout.size(), false);
    }

    // False once reading has to stop.
    bool bLine(std::string_view line, int nLine)
    {
        const SplitLine split = Split(line);
        const IniLayoutLine* pLine = m_profile.pFindLine(split.key);
        if (!pLine) {
            vUnrecognised(split, nLine);
            return true;
        }
        // The found line points into the layout, so its distance from the layout's start is its
        // index into m_seen.
        m_seen[static_cast<size_t>(pLine - m_profile.layout.data())] = true;
        // Sections and comments leave the record alone; only the ones the layout marks as counted
        // add to the line count.
        if (pLine->eKind != EIniLineKind::eKey) {
            if (pLine->bCounted)
                ++m_result.nCountedLines;
            return true;
        }
        ++m_result.nKeyLines;
        // A key is listed here once, at its first value with a zero byte. Later lines for the same
        // key still overwrite the field.
        if (split.value.find('\0') != std::string_view::npos) {
            std::vector<const IniKey*>& keys = m_result.zeroByteKeys;
            if (std::find(keys.begin(), keys.end(), pLine->pKey) == keys.end())
                keys.push_back(pLine->pKey);
        }
        // Only the version rule returns false. The line that stops reading is then not counted.
        if (!bKey(*pLine->pKey, split.value, nLine))
            return false;
        ++m_result.nCountedLines;
        return true;
    }

    void vFinish()
    {
        for (size_t i = 0; i < m_profile.layout.size(); ++i) {
            const IniLayoutLine& line = m_profile.layout[i];
            if (line.eKind == EIniLineKind::eKey && !m_seen[i])
                m_result.missingKeys.push_back(line.pKey);
        }
    }

private:
    void vUnrecognised(const SplitLine& split, int nLine)
    {
        // Past INI_MAX_NOTES only the left-out count grows. Every unrecognised line still counts
        // toward the line limit.
        if (m_result.unrecognised.size() < INI_MAX_NOTES)
            m_result.unrecognised.push_back(
                {EIniNote::eNotANumber, nLine, m_result.nCountedLines, std::string(split.key), std::string(split.value), 0});
        else
            ++m_result.nUnrecognisedLeftOut;
        ++m_result.nCountedLines;
    }

    void vNote(EIniNote eKind, const IniKey& key, std::string_view value, int nLine, int64_t llStored = 0)
    {
        if (m_result.notes.size() < INI_MAX_NOTES)
            m_result.notes.push_back(
                {eKind, nLine, m_result.nCountedLines, key.pszName, std::string(value), llStored});
        else
            ++m_result.nNotesLeftOut;
    }

    bool bKey(const IniKey& key, std::string_view value, int nLine)
    {
        IniRecord& r = m_result.record;
        switch (key.eKind) {
        case EIniValueKind::eText:
            vText(key, value, nLine);
            return true;
        case EIniValueKind::eU8: {
            const uint8_t ucValue = ucByte(key, value, nLine);
            r.*key.pucField = ucValue;
            return true;
        }
        case EIniValueKind::eI32:
            return bInt(key, value, nLine);
        }
        return true;
    }

    void vText(const IniKey& key, std::string_view value, int nLine)
    {
        std::string_view kept = value;
        // A zero byte ends the kept text: "ab \0cd" keeps "ab", and the note carries the full
        // value.
        const size_t nZero = kept.find('\0');
        if (nZero != std::string_view::npos) {
            kept = TrimRight(kept.substr(0, nZero));
            vNote(EIniNote::eValueHasZero, key, value, nLine);
        }
        if (kept.size() > IniText::kCapacity) {
            // Cut, then trimmed again so that the text the store writes reads
            // back as the same text.
            kept = TrimRight(kept.substr(0, IniText::kCapacity));
            vNote(EIniNote::eValueTooLong, key, value, nLine);
        }
        IniText& slot = m_result.record.*key.pText;
        slot.set(kept);
        if (key.eLoad == EIniLoadRule::eMinorFWVersion) {
            // The minor version is the device's own; whatever the file says,
            // its two digits are "FF".
            const std::string strText = slot.str();
            // A minor version "12AB" becomes "FFAB"; a value of two characters or fewer becomes
            // just "FF".
            slot.set(strText.size() <= 2 ? std::string("FF") : "FF" + strText.substr(2));
        }
    }

    // The number of a value, with a note when it was not one clean number
    // (the rules that ignore the value need none).
    IniNumber number(const IniKey& key, std::string_view value, int nLine)
    {
        const IniNumber n = IniParseNumber(value);
        // Keys whose value is replaced anyway get no note for a bad number.
        const bool bIgnoresValue = key.eLoad == EIniLoadRule::eAlways0 || key.eLoad == EIniLoadRule::eAlways1 ||
                                   key.eLoad == EIniLoadRule::eAlways5 || key.eLoad == EIniLoadRule::eVersion;
        if (!n.bClean && !bIgnoresValue)
            vNote(n.bOutOfRange ? EIniNote::eNumberTooLarge : EIniNote::eNotANumber, key, value, nLine, n.nValue);
        return n;
    }

    uint8_t ucByte(const IniKey& key, std::string_view value, int nLine)
    {
        // eAlways0 and eAlways1 return without parsing the value, so they add no note.
        switch (key.eLoad) {
        case EIniLoadRule::eAlways0:
            return 0;
        case EIniLoadRule::eAlways1:
            return 1;
        default:
            break;
        }
        const IniNumber n = number(key, value, nLine);
        // A byte keeps the low 8 bits of the number, as the file has always
        // been read.
        const uint8_t ucValue = static_cast<uint8_t>(n.nValue);
        // Only clean numbers are tested here, because number() has already noted the others. "300"
        // stores 44 and "-1" stores 255, each with a note.
        if (n.bClean && (n.nValue < 0 || n.nValue > 255))
            vNote(EIniNote::eNumberTooLarge, key, value, nLine, ucValue);
        // fw_enable holds what an earlier line set, or the cleared record's value when its own
        // line comes later or is absent.
        if (key.eLoad == EIniLoadRule::eFwReload && m_result.record.fw_enable == 0)
            return 0;
        return ucValue;
    }

    bool bInt(const IniKey& key, std::string_view value, int nLine)
    {
        const IniNumber n = number(key, value, nLine);
        int32_t nValue = n.nValue;
        // Read as unsigned, a negative value exceeds every upper bound, so -1 becomes 20 under
        // eAtMost20 and 3 under eAtMost3.
        const auto uValue = static_cast<uint32_t>(nValue);
        switch (key.eLoad) {
        case EIniLoadRule::eVersion:
            // The version read is stored even when it does not match.
            m_result.record.*key.pnField = nValue;
            // A mismatch stops the parse. The remaining lines, the missing-key list, the mid-line
            // flag and the forced fields are all skipped.
            if (nValue != m_profile.nVersion) {
                m_result.bWrongVersion = true;
                m_result.nVersionRead = nValue;
                m_result.nVersionLine = nLine;
                return false;
            }
            return true;
        case EIniLoadRule::eAlways5:
            nValue = 5;
            break;
        case EIniLoadRule::eAtMost20:
            nValue = uValue > 20 ? 20 : nValue;
            break;
        case EIniLoadRule::eFixLength:
            // Only 0 or 12 to 20 stand: 11 or 21 becomes 0.
            nValue = (nValue == 0 || (nValue >= 12 && nValue <= 20)) ? nValue : 0;
            break;
        case EIniLoadRule::eAtMost3:
            nValue = uValue > 3 ? 3 : nValue;
            break;
        case EIniLoadRule::ePcieScan:
            // A value outside 0 to 2 becomes 1, just as eZeroOrOne turns anything but 0 or 1 into
            // 1.
            nValue = (nValue >= 0 && nValue <= 2) ? nValue : 1;
            break;
        case EIniLoadRule::eZeroOrOne:
            nValue = (nValue == 0 || nValue == 1) ? nValue : 1;
            break;
        default:
            break;
        }
        m_result.record.*key.pnField = nValue;
        return true;
    }

    const IniProfile& m_profile;
    IniParseResult& m_result;
    std::vector<bool> m_seen;
};

// "key=value" and CR LF: the store's "%s=%d" and "%s=%s" lines.
void vAppendLine(std::string& out, const char* pszName, std::string_view value)
{
    out += pszName;
    out += '=';
    out += value;
    out += "\r\n";
}

// Any long long in decimal fits the 32-character buffer.
void vAppendNumber(std::string& out, const char* pszName, long long llValue)
{
    char sz[32];
    std::snprintf(sz, sizeof sz, "%lld", llValue);
    vAppendLine(out, pszName, sz);
}

}  // namespace

IniParseResult IniParseText(std::string_view strText, const IniProfile& profile)
{
    IniParseResult result;
    Parser parser(profile, result);
    int nLine = 0;
    size_t nPos = 0;
    // nLine counts every physical line, empty ones included, so each note names the line as it
    // sits in the file.
    while (nPos < strText.size()) {
        const size_t nEnd = strText.find('\n', nPos);
        std::string_view line = nEnd == std::string_view::npos ? strText.substr(nPos)
                                                                : strText.substr(nPos, nEnd - nPos);
        nPos = nEnd == std::string_view::npos ? strText.size() : nEnd + 1;
        ++nLine;
        // Only one trailing CR is dropped; a line holding just "\r" then counts as empty and is
        // skipped.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        if (!parser.bLine(line, nLine))
            return result;
    }
    // Set only after the whole text was read. bCutShort pairs it with the missing keys.
    result.bEndsMidLine = !strText.empty() && strText.back() != '\n';
    parser.vFinish();
    if (profile.bForceKeylessFields)
        IniForceKeylessFields(result.record);
    return result;
}

// LPIfU3 and the three PCIE fields take 3; every other option listed here takes 0.
void IniResetDeviceOptions(IniRecord& r)
{
    r.USBRemovable_enable = 0;
    r.eup_enable = 0;
    r.two_leds_enable = 0;
    r.WTG_enable = 0;
    r.U1U2_enable = 0;
    r.low_power_mode_enable = 0;
    r._2TB_enable = 0;
    r.slow_enumeration_enable = 0;
    r.LPIfIdle = 0;
    r.LPIfU3 = 3;
    r.PCIEASPM = 3;
    r.PCIESpeed = 3;
    r.PCIELane = 3;
}

// Runs after all lines are read, so whatever the parse left in these fields is replaced.
void IniForceKeylessFields(IniRecord& r)
{
    r.USB4_ComponentID.set("FFFFFFFFFFF");
    r.USB4_MinorFWVersion.set("FF");
    IniResetDeviceOptions(r);
    r.USB4_20G = 1;
    r.USB4_X2 = 1;
    r.USB4_CLx = 3;
}

std::string IniFormatText(const IniRecord& record, const IniProfile& profile)
{
    std::string out;
    out.reserve(4096);
    for (const IniLayoutLine& line : profile.layout) {
        switch (line.eKind) {
        case EIniLineKind::eSection:
        case EIniLineKind::eComment:
            out += line.pszText;
            out += "\r\n";
            break;
        case EIniLineKind::eBlank:
            out += "\r\n";
            break;
        case EIniLineKind::eKey: {
            const IniKey& key = *line.pKey;
            // These two rules ignore the record: the profile's version is always written, and a
            // file loaded with any other count is written back with 12.
            if (key.eStore == EIniStoreRule::eProfileVersion)
                vAppendNumber(out, key.pszName, profile.nVersion);
            else if (key.eStore == EIniStoreRule::eAlways12)
                vAppendNumber(out, key.pszName, 12);
            else
                vAppendLine(out, key.pszName, IniValueText(record, key));
            break;
        }
        }
    }
    return out;
}

// Byte fields go through std::to_string as integers, so they are written as decimal numbers, not
// as characters.
std::string IniValueText(const IniRecord& record, const IniKey& key)
{
    switch (key.eKind) {
    case EIniValueKind::eU8:
        return std::to_string(record.*key.pucField);
    case EIniValueKind::eI32:
        return std::to_string(record.*key.pnField);
    case EIniValueKind::eText:
        break;
    }
    return (record.*key.pText).str();
}

IniNumber IniParseNumber(std::string_view s)
{
    IniNumber n;
    size_t i = 0;
    while (i < s.size() && kBlanks.find(s[i]) != std::string_view::npos)
        ++i;
    bool bNegative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        bNegative = s[i++] == '-';
    const size_t nFirstDigit = i;
    int64_t llValue = 0;
    // The bound is INT32_MAX + 1 so that "-2147483648" lands exactly on INT32_MIN. "2147483648"
    // ends above INT32_MAX and saturates to it, marked out of range.
    constexpr int64_t llLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        llValue = llValue * 10 + (s[i] - '0');
        if (llValue > llLimit) {
            llValue = llLimit + 1;  // stays beyond the range however many digits follow
            n.bOutOfRange = true;
        }
        ++i;
    }
    if (bNegative)
        llValue = -llValue;
    if (llValue > std::numeric_limits<int32_t>::max()) {
        llValue = std::numeric_limits<int32_t>::max();
        n.bOutOfRange = true;
    } else if (llValue < std::numeric_limits<int32_t>::min()) {
        llValue = std::numeric_limits<int32_t>::min();
        n.bOutOfRange = true;
    }
    n.nValue = static_cast<int32_t>(llValue);
    // A clean number needs at least one digit and nothing after the digits. Leading blanks are
    // allowed. "12x" gives 12 and "" gives 0, and neither is clean.
    n.bClean = i > nFirstDigit && i == s.size() && !n.bOutOfRange;
    return n;
}

std::string IniPrintable(std::string_view strText, size_t nMax)
{
    std::string out;
    const bool bCut = strText.size() > nMax;
    // Bytes from 0x80 up fail one test or the other whether char is signed or not, so they too
    // become '?'.
    for (char c : strText.substr(0, nMax))
        out += (c >= 0x20 && c < 0x7F) ? c : '?';
    if (bCut)
        out += "...";
    return out;
}
