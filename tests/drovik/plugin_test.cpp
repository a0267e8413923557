// The plug-in library as the host loads it: entry points, class descriptors, the exporter's
// identity.
#include "host/sdk/plugin_api.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <memory>
#include <string>

namespace {

// The library is opened before each test and released after it, so pointers got through Entry are
// valid only until TearDown.
class PluginLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        std::string path = std::string(KOVALT_PLUGIN_DIR) + "/drovik.so";
        // RTLD_NOW makes an unresolved symbol fail here, where dlerror can name it, and not at
        // some later call. RTLD_LOCAL keeps the library's symbols out of global lookup, so they
        // are reached through the handle.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
    }
    void TearDown() override {
        // TearDown also runs after a failed assertion in SetUp, when the handle is still null.
        if (handle)
            dlclose(handle);
    }
    template <typename F> F Entry(const char* name) {
        return reinterpret_cast<F>(dlsym(handle, name));
    }
    void* handle = nullptr;
};

TEST_F(PluginLibrary, EntryPointsDescribeBothClasses) {
    auto description = Entry<LibDescriptionFunction>("LibDescription");
    auto count = Entry<LibNumberClassesFunction>("LibNumberClasses");
    auto classDesc = Entry<LibClassDescFunction>("LibClassDesc");
    auto version = Entry<LibVersionFunction>("LibVersion");
    // dlsym gives null for a name the library does not export, so all four pointers are checked
    // before the first call.
    ASSERT_TRUE(description && count && classDesc && version);
    EXPECT_STREQ(description(), "Drovik 1.09.1647");
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(version(), 0x1B580D00u);
    // Valid indices are 0 and 1; the first one past the end gives null.
    EXPECT_EQ(classDesc(2), nullptr);

    ClassDesc* exporter = classDesc(0);
    ClassDesc* utility = classDesc(1);
    ASSERT_TRUE(exporter && utility);
    EXPECT_STREQ(exporter->ClassName(), "Drovik");
    EXPECT_EQ(exporter->SuperClassID(), SCENE_EXPORT_CLASS_ID);
    EXPECT_EQ(exporter->ClassID(), Class_ID(0x4807713F, 0x3C407DAC));
    EXPECT_STREQ(exporter->Category(), "");
    EXPECT_EQ(exporter->IsPublic(), 1);
    EXPECT_STREQ(utility->ClassName(), "Drovik Utility");
    EXPECT_EQ(utility->SuperClassID(), UTILITY_CLASS_ID);
    EXPECT_EQ(utility->ClassID(), Class_ID(0xA43CDD07, 0x6CA0299F));
    // The utility is one static object.
    EXPECT_EQ(utility->Create(), utility->Create());

    // The test owns this exporter, unlike the utility, and deletes it at the end of the body,
    // before TearDown closes the library.
    std::unique_ptr<SceneExport> scene(static_cast<SceneExport*>(exporter->Create()));
    EXPECT_EQ(scene->ExtCount(), 1);
    EXPECT_STREQ(scene->Ext(0), "MDB");
    EXPECT_STREQ(scene->Ext(1), "MDA");
    EXPECT_STREQ(scene->Ext(2), "");
    EXPECT_STREQ(scene->LongDesc(), "Corvex Rhunvale Data File v.1647");
    EXPECT_STREQ(scene->ShortDesc(), "Rhunvale");
    EXPECT_STREQ(scene->OtherMessage1(), "Drovik 1000: OtherMessage 1");
    EXPECT_EQ(scene->Version(), 109u);
    EXPECT_TRUE(scene->SupportsOptions(0, SCENE_EXPORT_SELECTED));
    EXPECT_FALSE(scene->SupportsOptions(0, 0));
    // The count is a running total, so only its growth matters: index 5 must add exactly one.
    int before = HostAssertionCount();
    scene->SupportsOptions(5, SCENE_EXPORT_SELECTED);
    EXPECT_EQ(HostAssertionCount(), before + 1);
}

} // namespace
