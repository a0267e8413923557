/*
 * Defines the export settings and keeps them in step with the blocks stored in a scene. Constant
 * tables of rows are turned into requesters, one Create function per category, with choices added
 * by separate calls because they need option lists. BuildSettingsTree makes a node for each
 * category, hangs the scene's items below them, starts an item from its parent's values and then
 * reads its stored block over those. CommitSettingsTree later writes the blocks back through the
 * same kinds. The two halves meet in the Settings pointers left on the graph's items and in the
 * order of child nodes, so the graph must keep its groups and nodes in the same order between
 * building and committing.
 */
#include "kovalt_max7/export/kovalt_export_ui.h"

#include "kovalt_max7/rt/kovalt_data_type_definitions.h"
#include "kovalt_max7/rt/kovalt_file_format.h"
#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_memory.h"
#include "kovalt_max7/rt/kovalt_string.h"
#include "kovalt_max7/rt/kovalt_string_table.h"

namespace kovalt {

namespace {

// One row of a category table. Number and slider settings use Default, Minimum and Maximum;
// a checkbox uses Default as on (1) or off (0). EnabledBy names a checkbox of the same table.
struct setting_row {
    // Ids have to be unique within one requester, since EnabledBy and later lookups search by id
    // there. Across requesters they repeat freely: 96 is "Include variant types" in the file
    // settings and "Swap R and B channels" in the mesh settings.
    int32_t Id;
    kovalt_setting_kind Kind;
    const char* Label;
    // One float type serves the three kinds that carry a value. Sliders cast these three fields to
    // int32_t, so a slider row must use whole numbers; 2.5 would become 2.
    float Default;
    float Minimum;
    float Maximum;
    // Zero means that nothing controls the row, so a checkbox with id 0 could not control another
    // row.
    int32_t EnabledBy;
    const char* Help;
    // Passed on for sliders alone. Most rows leave it off and get the identity display from this
    // initializer, which is why it has to stay the last field.
    kovalt_slider_display Display = SliderDisplayIdentity;
};

constexpr kovalt_setting_kind Checkbox = SettingKindCheckbox;
constexpr kovalt_setting_kind Number = SettingKindNumber;
constexpr kovalt_setting_kind Slider = SettingKindSlider;
constexpr kovalt_setting_kind Separator = SettingKindSeparator;
// Rows with this display hold an exponent, not the quantity itself. A maximum texture width of 8
// stands for 2^8 = 256 pixels, and the range 0 to 12 covers 1 to 4096.
constexpr kovalt_slider_display PowerOfTwo = SliderDisplayPowerOfTwo;

// The Id is what a choice selects by. AddTextureFormatChoice and CreateAnimationSettings also use
// it to find an option again and hang further settings below it.
struct option_row {
    int32_t Id;
    const char* Label;
    const char* Help;
};

// Adds the rows in table order and stops at the first one that cannot be added. Rows added before
// the failure stay in the requester, so a false result means the requester is incomplete; the
// Create functions answer it by returning null.
bool AddRows(kovalt_requester* Requester, const setting_row* Rows, int Count) {
    for (int Index = 0; Index < Count; ++Index) {
        const setting_row& Row = Rows[Index];
        // The controlling checkbox is looked up among the items already in the requester, so it
        // must come earlier than the rows that name it. In the mesh table, 90 comes before 91,
        // which names it, and 91 before 208, which names 91. Moving a dependent row above its
        // checkbox would break the link.
        kovalt_requester_item* EnabledBy =
            Row.EnabledBy ? FindRequesterSetting(Requester, Row.EnabledBy) : nullptr;
        kovalt_requester_item* Added = nullptr;
        switch (Row.Kind) {
        case SettingKindCheckbox:
            Added = AddCheckboxSetting(Requester, Row.Id, Row.Label, Row.Help, Row.Default != 0,
                                       EnabledBy);
            break;
        case SettingKindNumber:
            Added = AddNumberSetting(Requester, Row.Id, Row.Label, Row.Help, Row.Default,
                                     Row.Minimum, Row.Maximum, EnabledBy);
            break;
        case SettingKindSlider:
            Added = AddSliderSetting(Requester, Row.Id, Row.Label, Row.Help, int32_t(Row.Default),
                                     int32_t(Row.Minimum), int32_t(Row.Maximum), Row.Display,
                                     EnabledBy);
            break;
        // Any kind without a case of its own ends up here and becomes a separator, with its label
        // and help ignored. A choice therefore cannot be written as a row: it would lose its
        // options, and has to go through AddChoice instead.
        default:
            Added = AddSeparatorSetting(Requester, Row.Id, EnabledBy);
            break;
        }
        if (!Added) {
            return false;
        }
    }
    return true;
}

// Takes the row count from the array's type, so a table can grow or shrink without a separate
// count to maintain. It works on real arrays only; a pointer to rows needs the three-argument
// form.
template <int Count> bool AddRows(kovalt_requester* Requester, const setting_row (&Rows)[Count]) {
    return AddRows(Requester, Rows, Count);
}

// A choice with its options; Selected is the default option.
template <int Count>
kovalt_requester_item* AddChoice(kovalt_requester* Requester, int32_t Id, const char* Label,
                                 const char* Help, int32_t ListId, const char* ListName,
                                 const option_row (&Options)[Count], int32_t Selected,
                                 int32_t EnabledBy = 0) {
    // Returns the choice item rather than a bool, because some callers go on to attach settings to
    // its options. On null the item may already be in the requester with part of its options.
    kovalt_requester_item* Choice =
        AddChoiceSetting(Requester, Id, Label, Help, ListId, ListName,
                         EnabledBy ? FindRequesterSetting(Requester, EnabledBy) : nullptr);
    if (!Choice) {
        return nullptr;
    }
    for (const option_row& Option : Options) {
        if (!AddChoiceOption(Choice, Option.Id, Option.Label, Option.Help)) {
            return nullptr;
        }
    }
    // The default is picked by id after the options exist, so Selected has to be one of the ids in
    // Options.
    SelectOption(Choice, Selected);
    return Choice;
}

// ---- The common block ---------------------------------------------------------------------

const setting_row CommonRows[] = {
    {75, Checkbox, "Include reference in export", 1, 0, 0, 0,
     "When off, the item leaves no record at all in the exported file, and nothing that "
     "refers to it is written."},
    {2, Checkbox, "Include data in export", 1, 0, 0, 75,
     "When off, the file records that the item exists (its name and place) but leaves out its "
     "data, so another file can provide it."},
    {66, Checkbox, "Include art tool specific data", 1, 0, 0, 0,
     "Stores the item's extra values from the modelling tool (parameters, custom attributes "
     "and user properties) beside the item in the file."},
    {80, Separator, "", 0, 0, 0, 0, nullptr},
};

// ---- Root settings --------------------------------------------------------------------------

const setting_row RootRows[] = {
    {147, Number, "Main window width", 640, 600, 4096, 0,
     "Width in pixels of the settings window when it opens."},
    {148, Number, "Main window height", 480, 300, 4096, 0,
     "Height in pixels of the settings window when it opens."},
    {67, Checkbox, "Auto close on exit", 0, 0, 0, 0,
     "Closes the progress window by itself as soon as the export has finished."},
};

// ---- File settings --------------------------------------------------------------------------

const option_row CoordinateSystemOptions[] = {
    {142, "Use tool's coordinates", "Keeps the modelling tool's own axes."},
    {138, "Right-handed, Y up", "Right-handed axes with Y pointing up."},
    {139, "Right-handed, Z up", "Right-handed axes with Z pointing up."},
    {140, "Left-handed, Y up",
     "Left-handed axes with Y pointing up; triangle winding is reversed."},
    {141, "Left-handed, Z up",
     "Left-handed axes with Z pointing up; triangle winding is reversed."},
};

// These option ids share one number range with settings and lists: 72, 73 and 133 are options, 71
// is the id of the list that holds them. Check a new number against the other tables that go into
// the same requester.
const option_row CompressionOptions[] = {
    {72, "No compression", "Sections are stored as they are: the fastest to load."},
    {73, "Pakko-0 Compression",
     "Arithmetic-coded compression of each section: small files, slower to load than Pakko-1."},
    {133, "Pakko-1 Compression",
     "Range-coded compression of each section: small files that decompress quickly."},
};

const option_row CompressionEffortOptions[] = {
    {OptionReferenceEffort, "Reference",
     "The standard parse: quick, and the same bytes as every earlier export of the scene."},
    {OptionBestEffort, "Best",
     "A parse that prices every choice with the coder's own statistics: smaller sections, "
     "compressed about half as fast. Loading is as fast as with Reference."},
};

// The file rows are split into three tables because two groups of choices sit between them.
// CreateFileSettings adds the tables and the choices alternately, and that sequence sets the order
// of the items.
const setting_row FileRowsBeforeCoordinates[] = {
    {94, Checkbox, "Include exporter info", 1, 0, 0, 0,
     "Records the exporter's name and version in the file."},
    {66, Checkbox, "Include art tool specific data", 1, 0, 0, 0,
     "Records the modelling tool's name, version, units and axes in the file."},
};

// Setting 145 names 144, so the checkbox has to stay above it. The number counts file units per
// meter: with 100, a length of one meter takes up 100 units, so one unit is a centimeter.
const setting_row FileRowsAfterCoordinates[] = {
    {144, Checkbox, "Rescale scene on export", 0, 0, 0, 0,
     "Scales every position so that the file uses the units per meter given below."},
    {145, Number, "Units per Meter", 1, 0.0001f, 1000, 144,
     "How many file units make one meter when the scene is rescaled."},
    {146, Separator, "", 0, 0, 0, 0, nullptr},
};

// Both alignments are exponents. The default 2 means 2^2 = 4 bytes, the vertex default 5 means 32
// bytes, and the upper limit 12 means 4096 bytes.
const setting_row FileRowsAfterCompression[] = {
    {74, Slider, "Object alignment", 2, 0, 12, 0,
     "Byte alignment of records in the main, index, discardable and unloaded sections.",
     PowerOfTwo},
    {87, Slider, "Vertex object alignment", 5, 0, 12, 0,
     "Byte alignment of records in the two vertex sections.", PowerOfTwo},
    {95, Checkbox, "Include type table", 1, 0, 0, 0,
     "Stores the layout of every record type in the file, so readers can check and convert "
     "records of other versions."},
    {96, Checkbox, "Include variant types", 1, 0, 0, 0,
     "Stores the layouts of variant records (such as art tool data) in the file."},
    {123, Separator, "", 0, 0, 0, 0, nullptr},
};

const char* const SectionChoiceHelp =
    "Chooses the file section that holds these records; the default placement lets the "
    "exporter decide.";

// A choice of section needs just an id and a label, since its help, options and default are the
// same for each and are supplied by AddSectionChoice.
struct section_choice_row {
    int32_t Id;
    const char* Label;
};

// Number 131 is skipped on purpose: CreateFileSettings uses it for the separator between these
// seven choices and the ones for named record types. A new row must not reuse it.
const section_choice_row SectionChoices[] = {
    {125, "Types default"}, {126, "Objects default"},     {127, "Rigid vertices"},
    {128, "Rigid indices"}, {129, "Deformable vertices"}, {130, "Deformable indices"},
    {132, "Pixel data"},
};

// Builds one choice with nine options: the default placement followed by sections 0 to 7. The
// default is selected at the start, which SectionChoice later turns into the caller's fallback.
bool AddSectionChoice(kovalt_requester* Requester, int32_t Id, const char* Label) {
    // The list id is derived from the setting's id, so two section choices with different ids also
    // get different list ids. Both id ranges have to stay free of other settings in the file
    // requester.
    kovalt_requester_item* Choice = AddChoiceSetting(Requester, Id, Label, SectionChoiceHelp,
                                                     Id + SectionChoiceListOffset, Label);
    if (!Choice || !AddChoiceOption(Choice, OptionDefaultPlacement, "(allow default placement)",
                                    "Leaves the placement to the exporter.")) {
        return false;
    }
    // The section number is encoded in the option id as OptionSectionBase plus the number, so
    // section 3 becomes OptionSectionBase + 3. SectionChoice subtracts the base again and checks
    // against the same count of 8; the two must be changed together.
    for (int32_t Section = 0; Section < 8; ++Section) {
        if (!AddChoiceOption(Choice, OptionSectionBase + Section, SectionName(Section),
                             "Places the records in this section.")) {
            return false;
        }
    }
    SelectOption(Choice, OptionDefaultPlacement);
    return true;
}

// ---- Animation and bone animation settings --------------------------------------------------

const setting_row MoveToOriginRows[] = {
    {97, Checkbox, "Move to Origin", 1, 0, 0, 0,
     "Moves the animation's root to the origin at its first frame, on the axes ticked below."},
    {167, Checkbox, "X Translation", 1, 0, 0, 97, "Removes the root's starting X position."},
    {168, Checkbox, "Y Translation", 1, 0, 0, 97, "Removes the root's starting Y position."},
    {169, Checkbox, "Z Translation", 1, 0, 0, 97, "Removes the root's starting Z position."},
    {170, Checkbox, "X Orientation", 1, 0, 0, 97, "Removes the root's starting turn about X."},
    {171, Checkbox, "Y Orientation", 1, 0, 0, 97, "Removes the root's starting turn about Y."},
    {172, Checkbox, "Z Orientation", 1, 0, 0, 97, "Removes the root's starting turn about Z."},
};

// Uses the same ids and defaults as the animation's table but different help, as a model has no
// first frame to refer to. The ids do not clash, because the two tables go into different
// requesters.
const setting_row ModelMoveToOriginRows[] = {
    {97, Checkbox, "Move to Origin", 1, 0, 0, 0,
     "Moves the model's root to the origin, on the axes ticked below."},
    {167, Checkbox, "X Translation", 1, 0, 0, 97, "Removes the root's X position."},
    {168, Checkbox, "Y Translation", 1, 0, 0, 97, "Removes the root's Y position."},
    {169, Checkbox, "Z Translation", 1, 0, 0, 97, "Removes the root's Z position."},
    {170, Checkbox, "X Orientation", 1, 0, 0, 97, "Removes the root's turn about X."},
    {171, Checkbox, "Y Orientation", 1, 0, 0, 97, "Removes the root's turn about Y."},
    {172, Checkbox, "Z Orientation", 1, 0, 0, 97, "Removes the root's turn about Z."},
};

// Id 177 is looked up by CreateAnimationSettings to attach the tolerances of constant motion.
// Removing or renumbering that option makes the lookup fail, and with it the creation of the
// animation settings.
const option_row RootMotionOptions[] = {
    {176, "No root motion accumulation", "The root's motion stays in its tracks."},
    {177, "Constant Motion Extraction (CME)",
     "Takes a constant straight or turning motion out of the root's tracks, within the "
     "tolerances below, and stores it beside them."},
    {178, "Variable Delta Accumulation (VDA)",
     "Marks the root's motion to be accumulated frame by frame by the game."},
};

// These rows belong to option 177 and are added to the option's own requester, not to the
// animation's. They need no EnabledBy, since they sit under the option they apply to.
const setting_row ConstantMotionRows[] = {
    {158, Number, "X Position Tolerance", 10, 0.00001f, 10000, 0,
     "How far the X motion may stray from a constant motion and still be extracted."},
    {159, Number, "Y Position Tolerance", 10, 0.00001f, 10000, 0,
     "How far the Y motion may stray from a constant motion and still be extracted."},
    {160, Number, "Z Position Tolerance", 10, 0.00001f, 10000, 0,
     "How far the Z motion may stray from a constant motion and still be extracted."},
    {161, Number, "X Rotation Tolerance", 10, 0.00001f, 360, 0,
     "How many degrees the turn about X may stray from a constant turn."},
    {162, Number, "Y Rotation Tolerance", 10, 0.00001f, 360, 0,
     "How many degrees the turn about Y may stray from a constant turn."},
    {163, Number, "Z Rotation Tolerance", 10, 0.00001f, 360, 0,
     "How many degrees the turn about Z may stray from a constant turn."},
};

// A table of one row, kept apart so that oversampling comes after the common block and before the
// rows about the origin.
const setting_row AnimationRowsBeforeRootMotion[] = {
    {173, Slider, "Oversampling", 2, 1, 8, 0,
     "Samples the motion this many times per frame before fitting curves."},
};

// The three rows after the first name 212 as their checkbox, so it has to remain the first. The
// tolerance and the point distance are both in scene units: with the defaults, points 3 units from
// a bone are to stay within 0.05 units of the motion.
const setting_row SkeletonToleranceRows[] = {
    {212, Checkbox, "Tolerances follow the skeleton", 0, 0, 0, 0,
     "Holds the points a set distance from every bone within one largest error in object "
     "space, however many bones lie between them and the root. Each bone's position and "
     "orientation tolerances start from a share of that error along its chain; then the "
     "curves are played back through the skeleton as stored and loosened while every point "
     "stays within the error at every sample, most where the motion needs many knots, so that "
     "the bytes go where they buy the most. The curves are fitted many times over, so the "
     "export takes several times as long. A bone's own tolerances still apply where they are "
     "tighter."},
    {213, Number, "Skeleton error tolerance", 0.05f, 0.00001f, 10000, 212,
     "Largest distance, in scene units, that a point near any bone may stray from the motion."},
    {214, Number, "Skeleton point distance", 3, 0, 10000, 212,
     "How far from each bone, in scene units, the points lie whose error is held within the "
     "skeleton error tolerance (about the thickness of the skin and flesh around the bone)."},
    {224, Checkbox, "Hold the error at branch ends", 1, 0, 0, 212,
     "Also holds the skeleton error tolerance at the points around bones that end a branch "
     "without moving of their own, such as the end sites of motion capture that mark where a "
     "finger, a toe or the head ends. Off, only the points around bones that move are held, "
     "as motion compression is usually measured: the error can spend more at the tips of the "
     "branches, which stray a little farther."},
};

// Kept out of CurveRows so that the separator precedes the whole block wherever AddCurveBlock
// places it.
const setting_row CurveSeparatorRow[] = {
    {62, Separator, "", 0, 0, 0, 0, nullptr},
};

// After the first four rows come three groups of the same shape, for positions, orientations and
// scale/shear. Dependencies run two levels deep: the jump tolerance 152 names the checkbox 114,
// which in turn names 52. The units differ between groups, degrees for orientations and scene
// units for positions, so limits cannot be copied from one to another; 720 is an angle, 10000 a
// distance.
const setting_row CurveRows[] = {
    {68, Checkbox, "Reduce curves where possible", 1, 0, 0, 0,
     "Stores constant or identity tracks in their smallest form."},
    {107, Checkbox, "Store unchanging tracks", 1, 0, 0, 0,
     "Keeps tracks that never change; when off they are left out of the file."},
    {52, Checkbox, "Compress animation data", 1, 0, 0, 0,
     "Fits curves to the sampled motion within the tolerances below; when off every sample "
     "is stored as a keyframe."},
    {215, Checkbox, "Also try straight pieces", 0, 0, 0, 52,
     "Besides the smooth curves, tries curves made of straight pieces from sample to chosen "
     "sample, in the same stored formats, and keeps whichever is smaller within the "
     "tolerances. Noisy motion capture at tight tolerances needs a knot at nearly every "
     "sample either way, and straight pieces store their knots in half the bytes."},
    {53, Slider, "Position curve type", 2, 0, 3, 52,
     "Highest curve degree tried for positions (0 steps, 1 lines, 2 and 3 smooth curves)."},
    {149, Number, "Position curve tolerance", 0.01f, 0.00001f, 10000, 52,
     "Largest distance, in scene units, that a fitted position may stray from the motion."},
    {114, Checkbox, "Allow position jumps", 0, 0, 0, 52,
     "Lets position curves break where the motion jumps."},
    {152, Number, "Position jump tolerance", 10, 0.00001f, 10000, 114,
     "Smallest change between two samples that counts as a position jump."},
    {115, Checkbox, "Allow position creasing", 0, 0, 0, 52,
     "Lets position curves bend sharply where the motion turns abruptly."},
    {153, Number, "Position crease tolerance", 10, 0.00001f, 10000, 115,
     "Smallest change of direction that counts as a position crease."},
    {55, Separator, "", 0, 0, 0, 52, nullptr},
    {56, Slider, "Orientation curve type", 2, 0, 3, 52,
     "Highest curve degree tried for orientations."},
    {150, Number, "Orientation curve tolerance", 1, 0.00001f, 720, 52,
     "Largest angle, in degrees, that a fitted orientation may stray from the motion."},
    {117, Checkbox, "Allow orientation jumps", 0, 0, 0, 52,
     "Lets orientation curves break where the motion jumps."},
    {154, Number, "Orientation jump tolerance", 10, 0.00001f, 720, 117,
     "Smallest change between two samples, in degrees, that counts as an orientation jump."},
    {118, Checkbox, "Allow orientation creasing", 0, 0, 0, 52,
     "Lets orientation curves bend sharply where the turning changes abruptly."},
    {155, Number, "Orientation crease tolerance", 10, 0.00001f, 720, 118,
     "Smallest change of turning, in degrees, that counts as an orientation crease."},
    {58, Separator, "", 0, 0, 0, 52, nullptr},
    {59, Slider, "Scale/shear curve type", 1, 0, 3, 52,
     "Highest curve degree tried for scale and shear."},
    {151, Number, "Scale/shear curve tolerance", 0.001f, 0.00001f, 10000, 52,
     "Largest amount by which a fitted scale or shear may stray from the motion."},
    {120, Checkbox, "Allow scale/shear jumps", 0, 0, 0, 52,
     "Lets scale/shear curves break where the scale jumps."},
    {156, Number, "Scale/shear jump tolerance", 1, 0.00001f, 10000, 120,
     "Smallest change between two samples that counts as a scale/shear jump."},
    {121, Checkbox, "Allow scale/shear creasing", 0, 0, 0, 52,
     "Lets scale/shear curves bend sharply where the scaling changes abruptly."},
    {157, Number, "Scale/shear crease tolerance", 1, 0.00001f, 10000, 121,
     "Smallest change of scaling that counts as a scale/shear crease."},
    {61, Separator, "", 0, 0, 0, 52, nullptr},
};

// ---- Mesh settings --------------------------------------------------------------------------

const setting_row MeshRows[] = {
    {174, Checkbox, "Bind meshes to nearest parent", 0, 0, 0, 0,
     "Binds a mesh whose own node is not exported to its nearest exported ancestor."},
    {76, Checkbox, "Truncate vertex indices to 16-bit", 0, 0, 0, 0,
     "Stores triangle indices in 16 bits where the mesh has few enough vertices."},
    {143, Checkbox, "Use clockwise triangles", 0, 0, 0, 0,
     "Writes triangles in clockwise order instead of counter-clockwise."},
    {186, Checkbox, "Double 2-sided Triangles", 0, 0, 0, 0,
     "Writes each triangle of a two-sided material twice, once facing each way."},
    {7, Checkbox, "Allow vertex weighting", 1, 0, 0, 0,
     "Stores bone weights for skinned vertices."},
    {8, Slider, "Bones per vertex", 4, 1, 16, 7,
     "Largest number of bones that may move one vertex; the strongest are kept."},
    {81, Checkbox, "Allow texture coordinates", 1, 0, 0, 0, "Stores texture coordinates."},
    {82, Slider, "Coords per vertex", 1, 1, 64, 81,
     "How many sets of texture coordinates each vertex stores."},
    {88, Checkbox, "Insert dummy coords if missing", 1, 0, 0, 81,
     "Fills missing texture coordinate sets with zeros so every mesh has the same layout."},
    {83, Slider, "Elements per coord", 2, 1, 4, 81,
     "How many numbers one texture coordinate holds (U, V, W, Q)."},
    {84, Checkbox, "Allow vertex colors", 0, 0, 0, 0, "Stores vertex colours."},
    {85, Slider, "Colors per vertex", 1, 1, 64, 84, "How many colour sets each vertex stores."},
    {89, Checkbox, "Insert dummy colors if missing", 1, 0, 0, 84,
     "Fills missing colour sets with white so every mesh has the same layout."},
    {86, Slider, "Elements per color", 3, 1, 4, 84,
     "How many numbers one colour holds (red, green, blue, alpha)."},
    {96, Checkbox, "Swap R and B channels", 0, 0, 0, 84,
     "Stores colours as blue, green, red instead of red, green, blue."},
    {99, Checkbox, "Include tangent vectors", 0, 0, 0, 0,
     "Stores a tangent per vertex for normal mapping."},
    {100, Checkbox, "Include binormal vectors", 0, 0, 0, 0,
     "Stores a binormal per vertex for normal mapping."},
    {101, Checkbox, "Include cross vectors", 0, 0, 0, 0,
     "Stores the cross product of tangent and binormal per vertex."},
    {211, Number, "Tangent merging tolerance", 75, 0, 180, 0,
     "Largest angle, in degrees, between tangent frames that are still merged into one vertex."},
    {98, Checkbox, "Include per-bone triangle arrays", 0, 0, 0, 0,
     "Stores, for each bone, the list of triangles it moves."},
    {77, Checkbox, "Include topology information", 0, 0, 0, 0,
     "Stores which triangles share each edge, and which vertices share a position."},
    {90, Checkbox, "Include vertex annotation", 0, 0, 0, 0,
     "Stores extra per-vertex data from the modelling tool."},
    {91, Checkbox, "Use indexed vertex annotation", 0, 0, 0, 90,
     "Stores each distinct annotation once and gives each vertex an index to it."},
    {208, Checkbox, "Use sparsely indexed vertex annotation", 0, 0, 0, 91,
     "Stores annotations only for the vertices that have them."},
    {92, Checkbox, "Include triangle annotation", 0, 0, 0, 0,
     "Stores extra per-triangle data from the modelling tool."},
    {93, Checkbox, "Use indexed triangle annotation", 0, 0, 0, 92,
     "Stores each distinct annotation once and gives each triangle an index to it."},
    {209, Checkbox, "Use sparsely indexed triangle annotation", 0, 0, 0, 93,
     "Stores annotations only for the triangles that have them."},
    {164, Checkbox, "Extract frame-by-frame", 0, 0, 0, 0,
     "Captures the deformed mesh at every frame as a morph target."},
    {165, Checkbox, "Set total frame count", 0, 0, 0, 164,
     "Captures a fixed number of frames spread over the animation instead of every frame."},
    {166, Number, "Frame count", 10, 1, 10000, 165, "How many frames to capture."},
    {210, Checkbox, "Relative to bone animation", 0, 0, 0, 164,
     "Captures the mesh relative to its skeleton's motion, so only the extra deformation is "
     "stored."},
    {188, Checkbox, "Create vertex morph curves", 0, 0, 0, 164,
     "Fits curves through each vertex's captured motion instead of storing every frame."},
    {189, Slider, "Position curve type", 2, 0, 3, 188,
     "Highest curve degree tried for vertex positions."},
    {190, Number, "Position curve tolerance", 0.01f, 0.00001f, 10000, 188,
     "Largest distance a fitted vertex position may stray from the capture."},
    {191, Number, "Position jump tolerance", 10, 0.00001f, 10000, 188,
     "Smallest change between frames that counts as a jump of a vertex position."},
    {192, Number, "Position crease tolerance", 10, 0.00001f, 10000, 188,
     "Smallest change of direction that counts as a crease of a vertex position."},
    {193, Separator, "", 0, 0, 0, 188, nullptr},
    {194, Slider, "Normal curve type", 1, 0, 3, 188, "Highest curve degree tried for normals."},
    {195, Number, "Normal curve tolerance", 0.01f, 0.00001f, 2, 188,
     "Largest amount a fitted normal may stray from the capture."},
    {196, Number, "Normal jump tolerance", 0.2f, 0.00001f, 2, 188,
     "Smallest change between frames that counts as a jump of a normal."},
    {197, Number, "Normal crease tolerance", 0.2f, 0.00001f, 2, 188,
     "Smallest change of direction that counts as a crease of a normal."},
    {198, Separator, "", 0, 0, 0, 188, nullptr},
    {200, Slider, "Color curve type", 1, 0, 3, 188, "Highest curve degree tried for colours."},
    {199, Number, "Color curve tolerance", 0.01f, 0.00001f, 1, 188,
     "Largest amount a fitted colour may stray from the capture."},
    {201, Number, "Color jump tolerance", 0.2f, 0.00001f, 1, 188,
     "Smallest change between frames that counts as a jump of a colour."},
    {202, Number, "Color crease tolerance", 0.2f, 0.00001f, 1, 188,
     "Smallest change of direction that counts as a crease of a colour."},
    {203, Separator, "", 0, 0, 0, 188, nullptr},
    {204, Slider, "Texture coordinate curve type", 1, 0, 3, 188,
     "Highest curve degree tried for texture coordinates."},
    {205, Number, "Texture coordinate curve tolerance", 0.0009765625f, 0.00001f, 1, 188,
     "Largest amount a fitted texture coordinate may stray from the capture."},
    {206, Number, "Texture coordinate jump tolerance", 0.1f, 0.00001f, 1, 188,
     "Smallest change between frames that counts as a jump of a texture coordinate."},
    {207, Number, "Texture coordinate crease tolerance", 0.1f, 0.00001f, 1, 188,
     "Smallest change of direction that counts as a crease of a texture coordinate."},
};

// ---- Texture settings -----------------------------------------------------------------------

const setting_row TextureSizeRows[] = {
    {12, Checkbox, "Force width to closest power of 2", 1, 0, 0, 0,
     "Resizes the image so its width is the nearest power of two."},
    {13, Slider, "Maximum width", 8, 0, 12, 0, "Largest width of the stored image, in pixels.",
     PowerOfTwo},
    {11, Separator, "", 0, 0, 0, 0, nullptr},
    {15, Checkbox, "Force height to closest power of 2", 1, 0, 0, 0,
     "Resizes the image so its height is the nearest power of two."},
    {16, Slider, "Maximum height", 8, 0, 12, 0, "Largest height of the stored image, in pixels.",
     PowerOfTwo},
    {14, Separator, "", 0, 0, 0, 0, nullptr},
    {27, Checkbox, "Generate MIP maps", 0, 0, 0, 0,
     "Stores smaller copies of the image, each half the size of the one before."},
    {30, Slider, "Minimum width", 0, 0, 12, 27, "Smallest width of a MIP level, in pixels.",
     PowerOfTwo},
    {31, Slider, "Minimum height", 0, 0, 12, 27, "Smallest height of a MIP level, in pixels.",
     PowerOfTwo},
    {29, Slider, "Maximum MIP map levels", 12, 0, 12, 27,
     "Largest number of MIP levels stored after the full image."},
    {28, Separator, "", 0, 0, 0, 0, nullptr},
};

// One table serves the four format choices of CreateTextureSettings. Its ids are also written out
// in IsVeskFormat and as the defaults 134 and 135, so renumbering an entry means changing those
// places too.
const option_row TextureFormatOptions[] = {
    {38, "Raw RGB 555", "16-bit pixels: 5 bits each of red, green and blue."},
    {39, "Raw RGB 565", "16-bit pixels: 5 bits red, 6 green, 5 blue."},
    {40, "Raw RGBA 5551", "16-bit pixels with a 1-bit alpha."},
    {41, "Raw RGBA 4444", "16-bit pixels with 4 bits per channel, alpha included."},
    {20, "Raw RGB 888", "24-bit pixels: 8 bits each of red, green and blue."},
    {42, "Raw RGBA 8888", "32-bit pixels with 8 bits per channel, alpha included."},
    {43, "Raw BGR 555 (no compression)", "16-bit pixels, blue first: 5 bits per channel."},
    {44, "Raw BGR 565 (no compression)", "16-bit pixels, blue first: 5, 6 and 5 bits."},
    {45, "Raw BGRA 5551 (no compression)", "16-bit pixels, blue first, with a 1-bit alpha."},
    {46, "Raw BGRA 4444 (no compression)", "16-bit pixels, blue first, 4 bits per channel."},
    {47, "Raw BGR 888 (no compression)", "24-bit pixels, blue first."},
    {48, "Raw BGRA 8888 (no compression)", "32-bit pixels, blue first, alpha included."},
    {21, "Vesk0 still-image compression", "Compressed still image without alpha (Vesk0)."},
    {37, "Vesk0 still-image compression with alpha channel",
     "Compressed still image with alpha (Vesk0)."},
    {134, "Vesk1 still-image compression", "Compressed still image without alpha (Vesk1)."},
    {135, "Vesk1 still-image compression with alpha channel",
     "Compressed still image with alpha (Vesk1)."},
    {22, "4-bit S3TC no alpha", "Block compression at 4 bits per pixel, no alpha."},
    {49, "4-bit S3TC 1-bit alpha", "Block compression at 4 bits per pixel with on/off alpha."},
    {50, "8-bit S3TC explicit alpha", "Block compression at 8 bits per pixel, 4-bit alpha."},
    {51, "8-bit S3TC interpolated alpha",
     "Block compression at 8 bits per pixel with smooth, interpolated alpha."},
    {34, "8-bit S3TC auto alpha",
     "Block compression that picks the alpha form suiting the image best."},
};

const option_row TextureEncoderOptions[] = {
    {OptionReferenceEncoder, "Reference",
     "The original encoders: S3TC colours are searched around each block's range of colours, "
     "and MIP levels are resampled with the first and last pixels of every row lined up."},
    {OptionHighQualityEncoder, "High quality",
     "Encoders that fit every S3TC block to the colours a reader decodes, for fewer and "
     "fainter block artefacts and exact opaque and transparent alpha, and that resample MIP "
     "levels on pixel centres, so that smaller levels stay aligned with the full image. "
     "Slower than the reference encoders."},
};

// Has to list the Vesk entries of TextureFormatOptions by id. An entry missing here would still be
// offered as a format, but without its compression level and YUV settings.
bool IsVeskFormat(int32_t OptionId) {
    return OptionId == 21 || OptionId == 37 || OptionId == 134 || OptionId == 135;
}

// Creates the choice first and then walks its options, adding settings to those in a Vesk format.
// UseYuv only sets the starting value of the YUV checkbox: on for ordinary images, off for normal
// and bump maps, whose channels hold directions or heights rather than colours.
bool AddTextureFormatChoice(kovalt_requester* Requester, int32_t Id, const char* Label,
                            int32_t Default, bool UseYuv, const char* Help) {
    kovalt_requester_item* Choice = AddChoice(Requester, Id, Label, Help, TextureFormatListId,
                                              "Compression Types", TextureFormatOptions, Default);
    if (!Choice) {
        return false;
    }
    // Each option is itself a requester, linked as a child of the choice's Options, which is what
    // allows settings to be nested below a single option.
    for (kovalt_requester* Option = Choice->Choice.Options->FirstChild; Option;
         Option = Option->NextSibling) {
        if (!IsVeskFormat(Option->Id)) {
            continue;
        }
        // Built inside the function because the YUV default depends on the caller. The same two
        // ids are repeated under each of the four Vesk options, so each option keeps its own
        // level; with four format choices that makes 16 independent pairs.
        const setting_row VeskRows[] = {
            {SettingVeskCompression, Slider, "Compression", 15, 1, 64, 0,
             "Compression level: higher values give smaller files and lower quality."},
            {SettingVeskYuv, Checkbox, "Compress in YUV space", UseYuv ? 1.0f : 0.0f, 0, 0, 0,
             "Compresses brightness and colour separately, which suits photographs; turn it off "
             "for normal and bump maps."},
        };
        if (!AddRows(Option, VeskRows)) {
            return false;
        }
    }
    return true;
}

// With Common set, the shared block goes in first, so that its checkboxes exist before the
// category's own rows. Callers get null if either step fails and must test for it before adding
// more.
kovalt_requester* NewCategory(kovalt_memory_arena* Arena, int32_t Id, const char* Name,
                              const char* Help, bool Common) {
    kovalt_requester* Requester = NewRequester(Arena, Id, Name, Help);
    if (Requester && Common && !AddRows(Requester, CommonRows)) {
        return nullptr;
    }
    return Requester;
}

} // namespace

// Passes false for Common: the root holds window and closing options, and the shared rows speak of
// an item that is written to the file.
kovalt_requester* CreateRootSettings(kovalt_memory_arena* Arena) {
    kovalt_requester* Requester = NewCategory(Arena, RootSettingsId, "Root settings",
                                              "These are all the export settings.", false);
    return Requester && AddRows(Requester, RootRows) ? Requester : nullptr;
}

// Leaves out the common block. FileRowsBeforeCoordinates brings its own setting 66, with help that
// fits the file, and the common block would add a second item with that id.
kovalt_requester* CreateFileSettings(kovalt_memory_arena* Arena) {
    kovalt_requester* Requester =
        NewCategory(Arena, FileSettingsId, "File settings",
                    "Settings of the exported file as a whole: its coordinate system, units, "
                    "compression, alignment and the placement of records into sections.",
                    false);
    // The chain runs from left to right and stops at the first failure, so its order is the order
    // of the items. Each Add call must stay in the place where its setting should appear.
    if (!Requester || !AddRows(Requester, FileRowsBeforeCoordinates) ||
        !AddChoice(Requester, SettingCoordinateSystem, "Coordinate system",
                   "The axes the file is written in; the scene is converted into them.", 137,
                   "Coordinate system", CoordinateSystemOptions, OptionToolCoordinates) ||
        !AddRows(Requester, FileRowsAfterCoordinates) ||
        !AddChoice(Requester, SettingFileCompression, "File compression",
                   "How the sections of the file are compressed.", 71, "File compression",
                   CompressionOptions, OptionPakko1Compression) ||
        !AddChoice(Requester, SettingCompressionEffort, "Compression effort",
                   "How hard the compressor searches for the smallest coding of each section. "
                   "Reference is the standard parse; Best prices every literal and match with "
                   "the coder's statistics and picks the cheapest path, for smaller files at "
                   "about half the compression speed. Both load alike.",
                   CompressionEffortListId, "Compression effort", CompressionEffortOptions,
                   OptionReferenceEffort) ||
        !AddRows(Requester, FileRowsAfterCompression)) {
        return nullptr;
    }
    for (const section_choice_row& Row : SectionChoices) {
        if (!AddSectionChoice(Requester, Row.Id, Row.Label)) {
            return nullptr;
        }
    }
    if (!AddSeparatorSetting(Requester, 131)) {
        return nullptr;
    }
    // Gives each named record type a section choice whose setting id is the type's own identifier.
    // A new identifier must therefore differ from the other ids of the file settings, or a lookup
    // by id could not tell the two apart.
    for (const kovalt_named_type& Type : NamedTypes) {
        if (!AddSectionChoice(Requester, Type.Identifier, Type.Name)) {
            return nullptr;
        }
    }
    return Requester;
}

// Shared by the animation and the bone animation settings, so both offer the same curve settings
// under the same ids. A change to CurveRows reaches both.
static bool AddCurveBlock(kovalt_requester* Requester) {
    return AddRows(Requester, CurveSeparatorRow) && AddRows(Requester, CurveRows);
}

// Settings are laid down in the order of common block, oversampling, origin, root motion, skeleton
// tolerances and curves. The constant motion tolerances are nested below one option of the root
// motion choice.
kovalt_requester* CreateAnimationSettings(kovalt_memory_arena* Arena) {
    kovalt_requester* Requester = NewCategory(
        Arena, AnimationSettingsId, "Animation settings",
        "Settings of exported animations: sampling, root motion and curve fitting.", true);
    if (!Requester || !AddRows(Requester, AnimationRowsBeforeRootMotion) ||
        !AddRows(Requester, MoveToOriginRows)) {
        return nullptr;
    }
    // Option 176 is the starting selection, so an animation keeps its root motion in its tracks
    // until the user or a stored block picks another option.
    kovalt_requester_item* RootMotion = AddChoice(
        Requester, 185, "Root Motion Type", "How the motion of the animation's root is stored.",
        175, "Root Motion Types", RootMotionOptions, 176);
    // Fetches the requester of option 177. Null stands for two failures, a choice that could not
    // be made and an option that was not found, so the single test of Constant below covers both.
    kovalt_requester* Constant =
        RootMotion ? FindChildRequester(RootMotion->Choice.Options, 177) : nullptr;
    if (!Constant || !AddRows(Constant, ConstantMotionRows) ||
        !AddRows(Requester, SkeletonToleranceRows) || !AddCurveBlock(Requester)) {
        return nullptr;
    }
    return Requester;
}

// Holds the common block and the curve settings alone: oversampling, root motion and skeleton
// tolerances concern a whole animation, not one bone.
kovalt_requester* CreateBoneAnimationSettings(kovalt_memory_arena* Arena) {
    kovalt_requester* Requester =
        NewCategory(Arena, BoneAnimationSettingsId, "Bone animation settings",
                    "Settings of one bone's animation tracks: how its curves are fitted.", true);
    return Requester && AddCurveBlock(Requester) ? Requester : nullptr;
}

// Several mesh rows form chains, which rely on the table's order. The frame count 166 names 165,
// which names 164; the curve settings name 188, which names 164 as well.
kovalt_requester* CreateMeshSettings(kovalt_memory_arena* Arena) {
    kovalt_requester* Requester = NewCategory(
        Arena, MeshSettingsId, "Mesh settings",
        "Settings of exported meshes: the vertex layout, triangle order and optional data.", true);
    return Requester && AddRows(Requester, MeshRows) ? Requester : nullptr;
}

kovalt_requester* CreateMaterialSettings(kovalt_memory_arena* Arena) {
    return NewCategory(Arena, MaterialSettingsId, "Material settings",
                       "Settings of exported materials.", true);
}

// Two pairs of format choices follow the size and encoder settings: with and without alpha, for
// ordinary images and for normal or bump maps. The default is 134 where there is no alpha and 135
// where there is. The size limits tie in with the MIP limit: the largest width, 2^12 = 4096,
// reaches 1 after 12 halvings, which is also the slider's largest number of levels.
kovalt_requester* CreateTextureSettings(kovalt_memory_arena* Arena) {
    kovalt_requester* Requester = NewCategory(
        Arena, TextureSettingsId, "Texture settings",
        "Settings of exported textures: their size, MIP levels and pixel formats.", true);
    if (!Requester || !AddRows(Requester, TextureSizeRows) ||
        !AddChoice(Requester, SettingTextureEncoder, "Texture encoder",
                   "Which encoders compress S3TC textures and make MIP levels. Both write the "
                   "same stored formats, so every reader loads either; \"High quality\" "
                   "gives closer colours and aligned MIP levels and takes longer to export.",
                   TextureEncoderListId, "Texture encoders", TextureEncoderOptions,
                   OptionReferenceEncoder) ||
        !AddTextureFormatChoice(Requester, SettingNoAlphaFormat, "No alpha", 134, true,
                                "Pixel format of images without alpha.") ||
        !AddSeparatorSetting(Requester, 79) ||
        !AddTextureFormatChoice(Requester, SettingAlphaFormat, "Alpha", 135, true,
                                "Pixel format of images with alpha.") ||
        !AddSeparatorSetting(Requester, 102) ||
        !AddTextureFormatChoice(Requester, SettingBumpFormat, "Normal/bump without alpha", 134,
                                false, "Pixel format of normal and bump maps without alpha.") ||
        !AddSeparatorSetting(Requester, 104) ||
        !AddTextureFormatChoice(Requester, SettingBumpWithAlphaFormat, "Normal/bump with alpha",
                                135, false, "Pixel format of normal and bump maps with alpha.")) {
        return nullptr;
    }
    return Requester;
}

kovalt_requester* CreateModelSettings(kovalt_memory_arena* Arena) {
    kovalt_requester* Requester =
        NewCategory(Arena, ModelSettingsId, "Model settings", "Settings of exported models.", true);
    return Requester && AddRows(Requester, ModelMoveToOriginRows) ? Requester : nullptr;
}

kovalt_requester* CreateBoneSettings(kovalt_memory_arena* Arena) {
    return NewCategory(Arena, BoneSettingsId, "Bone settings", "Settings of one exported bone.",
                       true);
}

// Translates the selected option into a section number from 0 to 7, or returns Fallback. With
// OptionSectionBase + 5 selected the result is 5; with the default placement it is whatever the
// caller passed.
int32_t SectionChoice(kovalt_requester* Requester, int32_t ChoiceId, int32_t Fallback) {
    int32_t Option = SelectedOptionId(FindRequesterSetting(Requester, ChoiceId));
    // The default placement is tested by name, so it works wherever its id lies relative to the
    // section range. The range test sends any other id to Fallback, which keeps the result usable
    // as a section number as long as Fallback is one.
    if (Option == OptionDefaultPlacement || Option < OptionSectionBase ||
        Option >= OptionSectionBase + 8) {
        return Fallback;
    }
    return Option - OptionSectionBase;
}

// ---- The settings tree of a scene ----------------------------------------------------------

namespace {

// Reads the block stored on an item into its requester; an item without one keeps what it has.
template <typename Item>
void ReadStoredBlock(tool_context* Context, Item* Record, int32_t Kind,
                     kovalt_requester* Requester) {
    // No handle means that the values the requester already has stay as they are. Once a handle
    // has been opened, the paths below all reach the closing call.
    settings_handle* Handle = tool_open_settings(Context, Record, Kind);
    if (!Handle) {
        return;
    }
    int32_t Length = 0;
    const void* Data = tool_read_settings(Context, Handle, &Length);
    // An absent or empty block is skipped rather than read as a set of blank values. The data is
    // used up before the handle is closed, so nothing relies on the pointer afterwards.
    if (Data && Length > 0) {
        ReadRequester(Requester, static_cast<const uint8_t*>(Data), Length);
    }
    tool_close_settings(Context, Handle);
}

// An item node whose requester is a clone of its parent's current one.
kovalt_settings_node* AddItemNode(kovalt_memory_arena* Arena, kovalt_settings_node* Parent,
                                  const char* Name) {
    // Cloning gives the node a requester of its own, so reading the item's stored block or editing
    // the item leaves the parent's values alone. The values are copied at this moment: whatever
    // should pass down must already be in the parent.
    kovalt_requester* Requester = CloneRequester(Arena, EffectiveRequester(Parent));
    return Requester ? NewSettingsNode(Arena, Parent, Name, Requester) : nullptr;
}

// Create is one of the Create functions above. Root must not be null: as the function for the root
// node shows, a null parent is how a tree's top is made.
kovalt_settings_node* AddCategory(kovalt_memory_arena* Arena, kovalt_settings_node* Root,
                                  const char* Name,
                                  kovalt_requester* (*Create)(kovalt_memory_arena*)) {
    kovalt_requester* Requester = Create(Arena);
    return Requester ? NewSettingsNode(Arena, Root, Name, Requester) : nullptr;
}

// The animation's name: the scene document's name without folder and extension.
const char* AnimationName(tool_context* Context, kovalt_string_table* Strings) {
    // Traced on "C:\scenes\walk.v2.max": the last separator leaves "walk.v2.max", and cutting at
    // the last dot gives "walk.v2". An absent or empty path gives "Animation".
    const char* Path = tool_get_source_file_name(Context, Strings);
    if (!Path || !*Path) {
        return "Animation";
    }
    const char* Name = Path;
    for (const char* Cursor = Path; *Cursor; ++Cursor) {
        // Both separators count, since a path may use either. The loop keeps overwriting Name, so
        // it ends just behind the last one.
        if (*Cursor == '/' || *Cursor == '\\') {
            Name = Cursor + 1;
        }
    }
    // The name is copied because the extension is cut off by writing a zero, and Path is not ours
    // to change. The buffer's size bounds the copy.
    char Buffer[512];
    CopyStringBounded(Buffer, int(sizeof Buffer), Name);
    // Starts on the terminating zero and moves left, so the last dot is found first. The first
    // character is not tested: ".max" keeps its name instead of becoming empty, and an empty name
    // skips the loop.
    for (char* Dot = Buffer + StringLength(Buffer); Dot > Buffer; --Dot) {
        if (*Dot == '.') {
            *Dot = 0;
            break;
        }
    }
    // Buffer ends with this function, so the name has to be returned through the string table,
    // which must live as long as the settings tree uses it.
    return MapString(Strings, Buffer);
}

// Adds one node per group under Models and one per node of the group below that. False means that
// an allocation failed part way; the caller then gives up the whole tree.
bool BuildModels(kovalt_memory_arena* Arena, kovalt_settings_node* Models, tool_context* Context,
                 tool_node_graph* Graph, kovalt_string_table* Strings) {
    for (tool_group* Group = first_tool_group(Graph); Group;
         Group = next_tool_group(Graph, Group)) {
        kovalt_settings_node* Model =
            AddItemNode(Arena, Models, tool_get_group_name(Context, Group, Strings));
        if (!Model) {
            return false;
        }
        Model->ChildListTitle = "Bones";
        // Has to come before the loop over the bones. Their nodes are cloned from this model's
        // requester, so they start from the model's stored values and not merely from the
        // category's defaults.
        ReadStoredBlock(Context, Group, ModelSettingsKind, Model->Requester);
        // CommitSettingsTree finds the node again through this pointer, so the tree's memory has
        // to outlive its use there. The nodes' Settings below serve the same purpose.
        Group->Settings = Model;
        for (tool_node* Node = first_group_node(Group); Node; Node = next_group_node(Node)) {
            kovalt_settings_node* Bone =
                AddItemNode(Arena, Model, tool_get_node_name(Context, Node, Strings));
            if (!Bone) {
                return false;
            }
            ReadStoredBlock(Context, Node, BoneSettingsKind, Bone->Requester);
            Node->Settings = Bone;
        }
    }
    return true;
}

// Under each animation comes a track node for each group of the graph, and under that a node for
// each of the group's nodes, with none skipped. The Find functions rely on this one-to-one order.
bool BuildAnimations(kovalt_memory_arena* Arena, kovalt_settings_node* Animations,
                     tool_context* Context, tool_node_graph* Graph, kovalt_string_table* Strings) {
    for (tool_animation* Animation = first_tool_animation(Graph); Animation;
         Animation = next_tool_animation(Animation)) {
        // The name depends on the scene document, not on the animation, so several animations in
        // one graph carry the same name. Nodes must not be told apart by it.
        kovalt_settings_node* Node =
            AddItemNode(Arena, Animations, AnimationName(Context, Strings));
        if (!Node) {
            return false;
        }
        Node->ChildListTitle = "Track Groups";
        ReadStoredBlock(Context, Animation, AnimationSettingsKind, Node->Requester);
        Animation->Settings = Node;
        for (tool_group* Group = first_tool_group(Graph); Group;
             Group = next_tool_group(Graph, Group)) {
            // No pointer to the track is kept on the group: its Settings already holds the model
            // node, and a group has one track under each animation. FindTrackGroupSettings finds
            // the track by position instead.
            kovalt_settings_node* Track =
                AddItemNode(Arena, Node, tool_get_group_name(Context, Group, Strings));
            if (!Track) {
                return false;
            }
            Track->ChildListTitle = "Bones";
            ReadStoredBlock(Context, Group, ModelAnimationSettingsKind, Track->Requester);
            for (tool_node* Bone = first_group_node(Group); Bone; Bone = next_group_node(Bone)) {
                // A bone gets a new requester rather than a clone of its track's, because its
                // settings have a different shape: the common block and curves without the
                // animation's other rows. It therefore starts from the default values, whatever
                // the track holds.
                kovalt_requester* Fresh = CreateBoneAnimationSettings(Arena);
                kovalt_settings_node* BoneNode =
                    Fresh ? NewSettingsNode(Arena, Track,
                                            tool_get_node_name(Context, Bone, Strings), Fresh)
                          : nullptr;
                if (!BoneNode) {
                    return false;
                }
                ReadStoredBlock(Context, Bone, BoneAnimationSettingsKind, BoneNode->Requester);
            }
        }
    }
    return true;
}

// Items of one kind under their category, in graph order.
template <typename Item, typename NameOf>
bool BuildItems(kovalt_memory_arena* Arena, kovalt_settings_node* Category, tool_context* Context,
                Item* First, Item* (*Next)(Item*), int32_t Kind, const NameOf& Name) {
    // Serves textures, materials and meshes, which differ in their list functions, kind and way of
    // naming. Each clone is taken from the category as it is at that moment, then the item's own
    // block is read over it. An empty list is a success.
    for (Item* Record = First; Record; Record = Next(Record)) {
        kovalt_settings_node* Node = AddItemNode(Arena, Category, Name(Record));
        if (!Node) {
            return false;
        }
        ReadStoredBlock(Context, Record, Kind, Node->Requester);
        Record->Settings = Node;
    }
    return true;
}

// The scene's counterpart of ReadStoredBlock. AsTree must match how the block was written:
// CommitSettingsTree stores the root's as a tree and the file's as a single requester, and the two
// readers are not interchangeable.
void ReadSceneBlock(tool_context* Context, int32_t Kind, kovalt_settings_node* Node, bool AsTree) {
    settings_handle* Handle = tool_open_scene_settings(Context, Kind);
    if (!Handle) {
        return;
    }
    int32_t Length = 0;
    const uint8_t* Data = static_cast<const uint8_t*>(tool_read_settings(Context, Handle, &Length));
    if (Data && Length > 0) {
        if (AsTree) {
            ReadSettingsTree(Node, Data, Length);
        } else {
            ReadRequester(Node->Requester, Data, Length);
        }
    }
    tool_close_settings(Context, Handle);
}

} // namespace

// Returns the root node, or null when anything could not be created. A missing stored block is not
// a failure: the settings then keep the values they had. Strings supplies the item names, so it
// has to stay alive as long as the tree.
kovalt_settings_node* BuildSettingsTree(kovalt_memory_arena* Arena, tool_context* Context,
                                        tool_node_graph* Graph, kovalt_string_table* Strings) {
    kovalt_requester* RootRequester = CreateRootSettings(Arena);
    kovalt_settings_node* Root =
        RootRequester ? NewSettingsNode(Arena, nullptr, "Settings", RootRequester) : nullptr;
    // File is null when the root could not be made either, so the one test below covers both, and
    // Root can be used without a test from there on.
    kovalt_settings_node* File =
        Root ? AddCategory(Arena, Root, "File", CreateFileSettings) : nullptr;
    if (!File) {
        return nullptr;
    }
    ReadSceneBlock(Context, FileSettingsKind, File, false);

    kovalt_settings_node* Textures = AddCategory(Arena, Root, "Textures", CreateTextureSettings);
    kovalt_settings_node* Materials = AddCategory(Arena, Root, "Materials", CreateMaterialSettings);
    kovalt_settings_node* Meshes = AddCategory(Arena, Root, "Meshes", CreateMeshSettings);
    kovalt_settings_node* Models = AddCategory(Arena, Root, "Models", CreateModelSettings);
    kovalt_settings_node* Animations =
        AddCategory(Arena, Root, "Animations", CreateAnimationSettings);
    // The five categories are created first and tested together. AddCategory reports a failure
    // through null alone, so making the remaining ones after a failure does no harm.
    if (!Textures || !Materials || !Meshes || !Models || !Animations) {
        return nullptr;
    }
    // The steps run in this order and the first failure ends them. Items clone their category's
    // requester, so the categories above must exist before this point.
    bool Built =
        BuildItems(Arena, Textures, Context, first_tool_texture(Graph), next_tool_texture,
                   TextureSettingsKind,
                   [&](tool_texture* Texture) {
                       return tool_get_texture_name(Context, Texture, Strings);
                   }) &&
        BuildItems(Arena, Materials, Context, first_tool_material(Graph), next_tool_material,
                   MaterialSettingsKind,
                   [&](tool_material* Material) {
                       return tool_get_material_name(Context, Material, Strings);
                   }) &&
        BuildItems(Arena, Meshes, Context, first_tool_mesh(Graph), next_tool_mesh, MeshSettingsKind,
                   [&](tool_mesh* Mesh) { return tool_get_mesh_name(Context, Mesh, Strings); }) &&
        BuildModels(Arena, Models, Context, Graph, Strings) &&
        BuildAnimations(Arena, Animations, Context, Graph, Strings);
    if (!Built) {
        return nullptr;
    }
    // Read last, when the nodes it is read into are in place. It is the block that
    // CommitSettingsTree writes from Root under the same kind.
    ReadSceneBlock(Context, RootSettingsKind, Root, true);
    return Root;
}

namespace {

// Replaces the block stored under Handle with Size bytes written by Write; closes Handle.
template <typename Writer>
bool StoreThroughHandle(tool_context* Context, settings_handle* Handle, int64_t Size,
                        const Writer& Write) {
    // Takes over the handle: once it is not null it gets closed on both ways out, so callers must
    // not close it again. A null handle counts as a failure. True means that the block was handed
    // to the tool.
    if (!Handle) {
        return false;
    }
    // Size must be at least what Write puts down, because the writer receives no limit. Callers
    // therefore compute it from the same node, with the same arguments, that their writer uses.
    uint8_t* Buffer = static_cast<uint8_t*>(KOVALT_ALLOCATE(Size));
    if (!Buffer) {
        KOVALT_LOG_ERROR(LogCategoryConversion, "Unable to allocate settings buffer");
        tool_close_settings(Context, Handle);
        return false;
    }
    // The buffer is filled completely before it is handed over, and freed only after the tool has
    // been given the block and the handle is closed.
    Write(Buffer);
    tool_write_settings(Context, Handle, int32_t(Size), Buffer);
    tool_close_settings(Context, Handle);
    KOVALT_DEALLOCATE(Buffer);
    return true;
}

// An item without settings has nothing to store, which counts as success and leaves its earlier
// block untouched. The handle was opened by the caller before this was known, so it still has to
// be closed here. The order of the tests matters: a null handle with no node is a success, but
// with a node it is a failure.
bool StoreRequesterBlock(tool_context* Context, settings_handle* Handle,
                         const kovalt_settings_node* Node) {
    if (!Node || !Node->Requester) {
        if (Handle) {
            tool_close_settings(Context, Handle);
        }
        return true;
    }
    return StoreThroughHandle(Context, Handle, RequesterByteSize(Node->Requester),
                              [Node](uint8_t* Buffer) { WriteRequester(Node->Requester, Buffer); });
}

template <typename Item>
bool StoreBlock(tool_context* Context, Item* Record, int32_t Kind,
                const kovalt_settings_node* Node) {
    // The handle is opened before Node is tested. StoreRequesterBlock takes it over in either
    // case, so it is not closed here.
    return StoreRequesterBlock(Context, tool_open_settings(Context, Record, Kind), Node);
}

} // namespace

// Walks the graph's groups and the animation's children side by side, so the third group yields
// the third child. This holds because BuildAnimations adds one track per group in graph order;
// adding, removing or moving a group afterwards would pair groups with the wrong settings. Null
// comes back for a null animation, an unknown group or a list that ends early.
kovalt_settings_node* FindTrackGroupSettings(kovalt_settings_node* Animation,
                                             tool_node_graph* Graph, tool_group* Group) {
    if (!Animation) {
        return nullptr;
    }
    kovalt_settings_node* Track = Animation->FirstChild;
    for (tool_group* Each = first_tool_group(Graph); Each && Track;
         Each = next_tool_group(Graph, Each), Track = Track->NextSibling) {
        if (Each == Group) {
            return Track;
        }
    }
    return nullptr;
}

// The same walk one level down, pairing the group's nodes with the track's children. Group must be
// the one TrackGroup was found for. A null TrackGroup is accepted, so the result of
// FindTrackGroupSettings can be passed on untested.
kovalt_settings_node* FindBoneAnimationSettings(kovalt_settings_node* TrackGroup, tool_group* Group,
                                                tool_node* Node) {
    if (!TrackGroup) {
        return nullptr;
    }
    kovalt_settings_node* Bone = TrackGroup->FirstChild;
    for (tool_node* Each = first_group_node(Group); Each && Bone;
         Each = next_group_node(Each), Bone = Bone->NextSibling) {
        if (Each == Node) {
            return Bone;
        }
    }
    return nullptr;
}

// Writes back each item's block, then the file's and the root's. A failure does not stop the rest:
// with &= the call on the right always runs, so as many blocks as possible are stored and the
// result is false if one of them failed.
bool CommitSettingsTree(kovalt_settings_node* Root, tool_context* Context, tool_node_graph* Graph) {
    bool Stored = true;
    for (tool_texture* Texture = first_tool_texture(Graph); Texture;
         Texture = next_tool_texture(Texture)) {
        Stored &= StoreBlock(Context, Texture, TextureSettingsKind, Texture->Settings);
    }
    for (tool_material* Material = first_tool_material(Graph); Material;
         Material = next_tool_material(Material)) {
        Stored &= StoreBlock(Context, Material, MaterialSettingsKind, Material->Settings);
    }
    for (tool_mesh* Mesh = first_tool_mesh(Graph); Mesh; Mesh = next_tool_mesh(Mesh)) {
        Stored &= StoreBlock(Context, Mesh, MeshSettingsKind, Mesh->Settings);
    }
    for (tool_group* Group = first_tool_group(Graph); Group;
         Group = next_tool_group(Graph, Group)) {
        // Group->Settings is the model node set by BuildModels. The group's settings as an
        // animation track are stored further down, on the same group but under another kind, so
        // the two do not overwrite each other.
        Stored &= StoreBlock(Context, Group, ModelSettingsKind, Group->Settings);
        for (tool_node* Node = first_group_node(Group); Node; Node = next_group_node(Node)) {
            Stored &= StoreBlock(Context, Node, BoneSettingsKind, Node->Settings);
        }
    }
    for (tool_animation* Animation = first_tool_animation(Graph); Animation;
         Animation = next_tool_animation(Animation)) {
        // May be null. The track and bone lookups then give null as well, and the Store calls
        // treat that as nothing to write.
        kovalt_settings_node* Node = Animation->Settings;
        Stored &= StoreBlock(Context, Animation, AnimationSettingsKind, Node);
        for (tool_group* Group = first_tool_group(Graph); Group;
             Group = next_tool_group(Graph, Group)) {
            // The lookup starts again from the first group on each call, as does the one for
            // bones. For a group of 100 bones that makes 1 + 2 + ... + 100 = 5050 steps, small
            // beside the work of storing the blocks.
            kovalt_settings_node* Track = FindTrackGroupSettings(Node, Graph, Group);
            Stored &= StoreBlock(Context, Group, ModelAnimationSettingsKind, Track);
            for (tool_node* Bone = first_group_node(Group); Bone; Bone = next_group_node(Bone)) {
                Stored &= StoreBlock(Context, Bone, BoneAnimationSettingsKind,
                                     FindBoneAnimationSettings(Track, Group, Bone));
            }
        }
    }
    // The file node is found by its category id, as nothing in the graph points to it. It is
    // stored as a single requester, which is why BuildSettingsTree reads it with AsTree false.
    Stored &= StoreRequesterBlock(Context, tool_open_scene_settings(Context, FileSettingsKind),
                                  FindCategoryNode(Root, FileSettingsId));
    // Unlike the others, this block holds a tree. The size and the writer must be given the same
    // second argument, here 1, or the buffer would not fit what is written into it.
    Stored &= StoreThroughHandle(Context, tool_open_scene_settings(Context, RootSettingsKind),
                                 TreeByteSize(Root, 1),
                                 [Root](uint8_t* Buffer) { WriteSettingsTree(Root, 1, Buffer); });
    return Stored;
}

} // namespace kovalt
