/* Test support: names of parameterised cases made from their descriptions. */
#ifndef DVK_TESTCASENAME_H
#define DVK_TESTCASENAME_H

#include <gtest/gtest.h>

#include <ctype.h>

#include <string>

// The case's szWhat with every character but letters and digits made '_', as a gtest name.
template <class T> std::string CaseName(const ::testing::TestParamInfo<T>& info)
{
    std::string sName = info.param.szWhat;
    for (char& c : sName)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return sName;
}

#endif
