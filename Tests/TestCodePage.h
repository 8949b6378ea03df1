// Runs a test under another ANSI code page than the shipped one (65001,
// UTF-8): the code page is set for the life of the guard and put back after.
#pragma once

#include "Base/QlToolkit.h"

namespace QlTest {

class CodePage {
public:
    explicit CodePage(int codePage) : m_previous(Qel::QlToolkit::GetAnsiCodePage())
    {
        Qel::QlToolkit::SetAnsiCodePage(codePage);
    }
    ~CodePage() { Qel::QlToolkit::SetAnsiCodePage(m_previous); }
    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;

private:
    int m_previous;
};

}  // namespace QlTest
