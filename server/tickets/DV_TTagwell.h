// The server's smart-name table: the names of the installation's task templates, task user
// templates and templates with their display names, and the translation of whole parameter
// values between the stored form ("<Name/>") and the display form ("[Display name]").
//
// One table per process, built on first use and dropped by Reset (the event broker's
// "TemplateNames" event); the next use builds it again. Holders keep their table while they
// use it.
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include <map>
#include <memory>

class TName;

class DV_TTagwell {
public:
    // The table, built when there is none. Throws NQ_EException when it cannot be built
    // (configuration service unreachable, a failing definition); the next call tries again.
    static boost::shared_ptr<DV_TTagwell> Instance();
    // Drops the table. Never waits for a build in progress; a table whose build began before
    // the Reset is not kept as the table.
    static void Reset();

    ~DV_TTagwell();
    DV_TTagwell(const DV_TTagwell&) = delete;
    DV_TTagwell& operator=(const DV_TTagwell&) = delete;

    // Whole values, stored form to display form and back; an empty value stays empty. A name
    // the table does not know is left as written.
    std::u16string TranslateValue(const std::u16string& value) const;
    std::u16string BackTranslateValue(const std::u16string& value) const;

    // One name: its display name, or "" (logged) when unknown.
    std::u16string Translate(const std::u16string& name) const;
    // One display name: its stored name, or "" when unknown.
    std::u16string BackTranslate(const std::u16string& display) const;

private:
    // Builds the table; the caller holds the build lock.
    DV_TTagwell();
    void CollectNames();

    std::unique_ptr<TName> mNames;
    std::map<std::u16string, std::u16string> mDisplayNames;  // stored -> display
    std::map<std::u16string, std::u16string> mStoredNames;   // display -> stored
};
