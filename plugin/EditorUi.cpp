// The plugin's editor: an LV2 X11 UI drawn with FLTK inside the host's window (ui:parent). It
// talks to the plugin only through patch messages — a patch:Get of everything when it opens, a
// patch:Set for every change, and the plugin's patch:Set answers on the notify port — so it
// shows what the plugin holds, whoever changed it (automation, a preset, a loaded song file).
// A page per sound (the first kSoundCount programs) with a section per unit, the envelopes'
// shapes drawn, the sound's routes listed, and a page of the master section. Names, ranges,
// enumeration labels and tooltips come from the parameter table (PluginParams, built from
// synth/core/ParamLayout.h), the sounds' names from the plugin.
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/log/logger.h>
#include <lv2/patch/patch.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

// After the LV2 headers: Xlib (through FL/x.H) defines Bool, which the atom forge uses.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Browser.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Value_Slider.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "plugin/PluginParams.h"

namespace vantorelle::plugin {

namespace {

// The plugin's ports this editor uses (VantorellePlugin.h's PortIndex).
constexpr uint32_t kControlPort = 0;
constexpr uint32_t kNotifyPort = 1;

// Window layout, in pixels.
constexpr int kWidth = 1190;
constexpr int kHeight = 660;
constexpr int kListWidth = 160;
// Four columns of 250 beside the 160-pixel list end at x = 1160, inside the 1190-pixel window; a
// wider column or a fifth one needs kWidth raised too.
constexpr int kColumnWidth = 250;
constexpr int kLabelWidth = 100;
constexpr int kRow = 17;
constexpr int kHeader = 19;
constexpr int kGap = 8;
constexpr int kEnvelopeHeight = 64;
constexpr int kPageTop = 36;
// The master page takes the index after the last sound, so page p is line p + 1 of the list for
// sounds and master alike.
constexpr int kMasterPage = kSoundCount;

// Where a unit's section stands: its column on the page, sound and master pages alike.
struct Placement {
    std::string_view unit;
    int column;
};
// Sections of one column are stacked in the order they stand here. Each name must be a symbol in
// paramUnits(), because section() indexes that table with the result of unitIndex().
constexpr Placement kSoundLayout[] = {
    {"voice", 0},   {"osc1", 0},        {"osc2", 0},   {"osc3", 0}, {"filter1", 1}, {"filter2", 1},
    {"filters", 1}, {"dist", 1},        {"env1", 1},   {"env2", 2}, {"lfo1", 2},    {"lfo2", 2},
    {"channel", 3}, {"channelDist", 3}, {"chorus", 3}, {"comp", 3}};
// Each of these sections starts at the top of the page, without stacking, so a column can hold one
// unit.
constexpr Placement kMasterLayout[] = {
    {"reverb", 0}, {"delay", 1}, {"masterCut", 2}, {"masterComp", 3}};

int unitIndex(std::string_view symbol) {
    const auto units = paramUnits();
    for (size_t i = 0; i < units.size(); ++i)
        if (units[i].symbol == symbol) return int(i);
    return -1;
}

class Editor;

// One parameter's control on a page: slot is the parameter's offset inside a sound (0
// polyphony, 1 + patch byte) or the global setting's index.
struct Control {
    Editor* editor;
    // The slot does not name a program: paramIndex() adds the current page, which lets one set of
    // widgets serve every sound.
    int slot;
    bool master;
    const PluginParam* row;  // the table row of program 0 (or the global): ranges and names
    // The widget keeps pointers to the characters of both strings, not copies, so a Control must
    // stay at its address, unmoved, as long as its widget exists.
    std::string label, tooltip;
    Fl_Widget* widget = nullptr;
};

// An envelope's shape from its six values (attack, decay, sustain, sustainRate, release,
// gain): segment lengths follow the rates, levels the sustain and gain. A sketch of the law, to
// see at a glance what a sound does, not a plot of its samples.
class EnvelopeView : public Fl_Widget {
  public:
    EnvelopeView(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {}
    // redraw() just marks the widget as damaged; the drawing happens in a later Fl::check(),
    // normally the one in idle().
    void set(const std::array<int, 6>& v) {
        values_ = v;
        redraw();
    }

  private:
    void draw() override {
        fl_draw_box(FL_DOWN_BOX, x(), y(), w(), h(), FL_WHITE);
        const int left = x() + 4, bottom = y() + h() - 4, height = h() - 8, width = w() - 8;
        // Attack, decay and release take at most a quarter of the width each and the held part
        // exactly one, so the longest shape just fits.
        const float quarter = width / 4.0f;
        // Rate 0 gives 2 pixels and rate 127 a full quarter, so even the shortest segment keeps a
        // visible slope.
        auto length = [&](int rate) { return 2.0f + rate / 127.0f * (quarter - 2.0f); };
        const float peak = values_[5] / 127.0f;
        // The sustain is a share of the peak: with gain 64 and sustain 64 the peak is about 0.50
        // and the sustain about 0.25.
        const float sustain = peak * values_[2] / 127.0f;
        // sustainRate 64 holds; lower falls towards 0, higher rises towards the peak.
        const float drift = (values_[3] - 64) / 64.0f;
        // The drift is applied to the room left in its direction. With peak 0.8 and sustain 0.4, a
        // sustainRate of 96 (drift 0.5) ends at 0.6, and one of 32 (drift -0.5) ends at 0.2.
        const float held =
            std::clamp(sustain + drift * (drift > 0 ? peak - sustain : sustain), 0.0f, 1.0f);
        // Attack to the peak, decay to the sustain, a quarter held (drifting), release to 0.
        float px[5] = {0, length(values_[0]), 0, 0, 0};
        const float py[5] = {0, peak, sustain, held, 0};
        // Each x builds on the one before it, so these three lines must stay in this order.
        px[2] = px[1] + length(values_[1]);
        px[3] = px[2] + quarter;
        px[4] = px[3] + length(values_[4]);
        fl_color(fl_rgb_color(40, 90, 160));
        fl_line_style(FL_SOLID, 2);
        fl_begin_line();
        // Screen y grows downwards, so levels are subtracted from the bottom edge.
        for (int i = 0; i < 5; ++i) fl_vertex(left + px[i], bottom - py[i] * height);
        fl_end_line();
        // The line style is shared drawing state in FLTK; left at 2 pixels, it would carry over to
        // the note-off line and to widgets drawn later.
        fl_line_style(0);
        // The note-off.
        fl_color(FL_DARK3);
        fl_line(left + int(px[3]), y() + 3, left + int(px[3]), bottom);
    }
    std::array<int, 6> values_{};
};

class Editor {
  public:
    Editor(LV2UI_Write_Function write, LV2UI_Controller controller, LV2_URID_Map* map);
    ~Editor();

    bool open(void* parent, const LV2UI_Resize* resize, LV2_Log_Logger& logger);
    // The X window exists once the FLTK window has been shown, so this has a meaningful result
    // only after open() has succeeded.
    LV2UI_Widget widget() const { return reinterpret_cast<LV2UI_Widget>(fl_xid(window_.get())); }
    void portEvent(uint32_t port, uint32_t size, uint32_t format, const void* buffer);
    // Handles the pending X events and redraws without waiting for more. Returning 0 tells the
    // host that the editor is still open.
    int idle() {
        Fl::check();
        return 0;
    }
    void changed(Control& control);
    void showPage(int page);

  private:
    void build();
    int section(std::vector<Control>& controls, int unit, bool master, int column, int top);
    void refresh();
    void refreshList();
    void refreshRoutes();
    // Sounds lie one after another in the parameter table, kParamsPerSound rows each. For a
    // sound's control page_ must therefore be a sound; refresh() keeps to this by returning early
    // on the master page.
    int paramIndex(const Control& c) const {
        return c.master ? globalParamIndex(c.slot) : page_ * kParamsPerSound + c.slot;
    }
    void setWidget(Control& c, int value);
    void send(int index, int value);
    void requestAll();

    LV2UI_Write_Function write_;
    LV2UI_Controller controller_;
    LV2_URID_Map* map_;
    // Shared by send() and requestAll(), each of which first points it at a buffer of its own; it
    // holds no message between calls.
    LV2_Atom_Forge forge_{};
    LV2_URID eventTransfer_, patchSet_, patchGet_, patchProperty_, patchValue_, atomInt_,
        atomString_, atomUrid_, atomObject_, soundNames_, routesKey_, editorText_;
    // The inverse of urids_: from a property's URID to its table index, for incoming messages.
    std::unordered_map<LV2_URID, int> byUrid_;
    std::vector<LV2_URID> urids_;

    // What the plugin last said; the table's neutral values until it has.
    std::vector<int> values_;
    // Indexed by program. It is empty until the plugin answers and may be shorter than
    // kSoundCount, so readers check the index first.
    std::vector<std::string> names_;
    std::vector<std::array<int, 4>> routes_;  // program, source, amount, destination
    int page_ = 0;

    // Owns the whole widget tree: FLTK groups delete their children, so the raw widget pointers
    // below must not be deleted separately.
    std::unique_ptr<Fl_Double_Window> window_;
    Fl_Hold_Browser* list_ = nullptr;
    Fl_Box* title_ = nullptr;
    Fl_Group* soundPage_ = nullptr;
    Fl_Group* masterPage_ = nullptr;
    std::vector<Control> soundControls_, masterControls_;
    EnvelopeView* envelopes_[2] = {nullptr, nullptr};
    // The slot of each envelope's first value; refresh() reads six consecutive values from there.
    int envelopeSlots_[2] = {0, 0};
    Fl_Browser* routeList_ = nullptr;
};

// Maps every URI once, so that handling a message later takes just integer comparisons and one
// table lookup.
Editor::Editor(LV2UI_Write_Function write, LV2UI_Controller controller, LV2_URID_Map* map)
    : write_(write), controller_(controller), map_(map), values_(kPluginParamCount) {
    auto u = [map](const std::string& uri) { return map->map(map->handle, uri.c_str()); };
    lv2_atom_forge_init(&forge_, map);
    eventTransfer_ = u(LV2_ATOM__eventTransfer);
    patchSet_ = u(LV2_PATCH__Set);
    patchGet_ = u(LV2_PATCH__Get);
    patchProperty_ = u(LV2_PATCH__property);
    patchValue_ = u(LV2_PATCH__value);
    atomInt_ = u(LV2_ATOM__Int);
    atomString_ = u(LV2_ATOM__String);
    atomUrid_ = u(LV2_ATOM__URID);
    atomObject_ = u(LV2_ATOM__Object);
    // These three keys are not rows of the parameter table; their URIs are built from the plugin's
    // URI and must match the ones the plugin maps.
    soundNames_ = u(std::string(kPluginUri) + "#" + kSoundNamesKey);
    routesKey_ = u(std::string(kPluginUri) + "#" + kRoutesKey);
    editorText_ = u(std::string(kPluginUri) + "#" + kEditorTextKey);
    for (int i = 0; i < kPluginParamCount; ++i) {
        urids_.push_back(u(paramUri(pluginParam(i))));
        byUrid_[urids_.back()] = i;
        values_[i] = pluginParam(i).neutral;
    }
}

// The window is destroyed by hand because members declared after it would otherwise go first: the
// widgets point to labels and tooltips stored in the Control vectors. The null test covers an
// editor whose open() failed before build().
Editor::~Editor() {
    if (window_) window_->hide();
    window_.reset();
    Fl::check();
}

// The order matters: the display must be open before the window is shown, the window shown before
// it has an X id to reparent, and the widgets built before the plugin's answers can fill them.
bool Editor::open(void* parent, const LV2UI_Resize* resize, LV2_Log_Logger& logger) {
    // FLTK's own opening ends the process when there is no display; the host's must go on.
    if (!fl_display) {
        Display* display = XOpenDisplay(nullptr);
        if (!display) {
            lv2_log_error(&logger, "vantorelle editor: cannot open the X display %s\n",
                          XDisplayName(nullptr));
            return false;
        }
        // Gives FLTK the connection opened above, so it does not try to open one itself. A later
        // editor in the same process finds fl_display set and skips this block.
        fl_open_display(display);
    }
    build();
    window_->border(0);
    window_->show();
    // Without a parent window from the host the editor stays a top-level window.
    if (parent) {
        // The editor lives in the host's window from here on.
        XReparentWindow(fl_display, fl_xid(window_.get()),
                        Window(reinterpret_cast<uintptr_t>(parent)), 0, 0);
        XMapWindow(fl_display, fl_xid(window_.get()));
        // Xlib buffers requests; flushing sends the reparenting now instead of at some later event
        // pass.
        XFlush(fl_display);
    }
    if (resize) resize->ui_resize(resize->handle, kWidth, kHeight);
    requestAll();
    return true;
}

// FLTK adds each new widget to the group that is currently open, from its constructor to its
// end(). The creation order therefore decides the parents: the list and title belong to the
// window, the controls to whichever page is open.
void Editor::build() {
    window_ = std::make_unique<Fl_Double_Window>(kWidth, kHeight, "Vantorelle");
    window_->color(fl_rgb_color(236, 236, 232));
    list_ = new Fl_Hold_Browser(5, 5, kListWidth - 10, kHeight - 10);
    list_->textsize(13);
    list_->callback(
        [](Fl_Widget* w, void* data) {
            // Browser lines count from 1, and 0 means that no line is selected, for example after
            // a click on empty space.
            const int line = static_cast<Fl_Hold_Browser*>(w)->value();
            if (line > 0) static_cast<Editor*>(data)->showPage(line - 1);
        },
        this);
    title_ = new Fl_Box(kListWidth, 4, kWidth - kListWidth - 10, 26);
    title_->labelsize(17);
    title_->labelfont(FL_HELVETICA_BOLD);
    title_->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT);

    // Both pages' controls, each table row once: room is reserved so their addresses hold.
    soundControls_.reserve(kParamsPerSound);
    masterControls_.reserve(songc::kGlobalParamCount);
    soundPage_ = new Fl_Group(kListWidth, kPageTop, kWidth - kListWidth, kHeight - kPageTop);
    // The y at which the next section of each column starts, moved down as sections and envelope
    // views are added.
    int bottoms[4] = {kPageTop, kPageTop, kPageTop, kPageTop};
    for (const Placement& p : kSoundLayout) {
        const int unit = unitIndex(p.unit);
        bottoms[p.column] = section(soundControls_, unit, false, p.column, bottoms[p.column]);
        if (p.unit == "env1" || p.unit == "env2") {
            const int e = p.unit == "env1" ? 0 : 1;
            const int x = kListWidth + p.column * kColumnWidth;
            envelopes_[e] =
                new EnvelopeView(x + 6, bottoms[p.column], kColumnWidth - 16, kEnvelopeHeight);
            // Makes room for the drawing, so the next unit in this column starts below it.
            bottoms[p.column] += kEnvelopeHeight + kGap;
            // The envelope's first field; the other five follow it in the table.
            for (const Control& c : soundControls_)
                if (c.row->unit == unit) {
                    envelopeSlots_[e] = c.slot;
                    break;
                }
        }
    }
    // The routes, under the LFOs.
    const int x = kListWidth + 2 * kColumnWidth;
    // By now bottoms[2] lies below the last unit of column 2; the list after this title fills what
    // remains of the window's height, less a 6-pixel margin.
    Fl_Box* header = new Fl_Box(x + 2, bottoms[2], kColumnWidth - 8, kHeader, "routes");
    header->labelfont(FL_HELVETICA_BOLD);
    header->labelsize(12);
    header->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT);
    header->tooltip("modulation routes: source, destination, amount (edited in a song file)");
    routeList_ = new Fl_Browser(x + 4, bottoms[2] + kHeader, kColumnWidth - 12,
                                kHeight - bottoms[2] - kHeader - 6);
    routeList_->textsize(11);
    soundPage_->end();

    masterPage_ = new Fl_Group(kListWidth, kPageTop, kWidth - kListWidth, kHeight - kPageTop);
    for (const Placement& p : kMasterLayout)
        section(masterControls_, unitIndex(p.unit), true, p.column, kPageTop);
    masterPage_->end();
    // Both pages cover the same rectangle, so one of them has to be hidden.
    masterPage_->hide();
    window_->end();
    // The list must have its lines before showPage() selects one of them.
    refreshList();
    showPage(0);
}

// A unit's section: its title, then a row per parameter. Returns the y below it.
int Editor::section(std::vector<Control>& controls, int unit, bool master, int column, int top) {
    const int x = kListWidth + column * kColumnWidth;
    Fl_Box* header = new Fl_Box(x + 2, top, kColumnWidth - 8, kHeader);
    // The string is a temporary, so the widget must take its own copy.
    header->copy_label(std::string(paramUnits()[unit].label).c_str());
    header->labelfont(FL_HELVETICA_BOLD);
    header->labelsize(12);
    header->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT);
    int y = top + kHeader;
    // Sound rows are read from program 0, at the start of the table, and stand for the same slots
    // of all programs.
    const int first = master ? kFirstGlobalParam : 0;
    const int count = master ? songc::kGlobalParamCount : kParamsPerSound;
    for (int slot = 0; slot < count; ++slot) {
        const PluginParam& row = pluginParam(first + slot);
        if (row.unit != unit) continue;
        controls.push_back(Control{this, slot, master, &row, {}, {}, nullptr});
        Control& c = controls.back();
        // The field's name inside its unit: "cutoff" of "filter1.cutoff".
        const size_t dot = row.field.rfind('.');
        c.label =
            std::string(dot == std::string_view::npos ? row.field : row.field.substr(dot + 1));
        for (char ch : row.doc)
            if (ch != '`') c.tooltip += ch;
        const int cx = x + kLabelWidth, cw = kColumnWidth - kLabelWidth - 10;
        // Names are tested first, then the switch flag, and the slider is what remains.
        // setWidget() and changed() cast the widget by the same tests in the same order, so a new
        // kind of control has to be added in all three places.
        if (!row.names.empty()) {
            auto* choice = new Fl_Choice(cx, y, cw, kRow - 1);
            choice->textsize(11);
            // Entries go in by table order, since setWidget() and changed() take an item's
            // position as the index into row.names.
            for (const songc::EnumName& n : row.names) choice->add(std::string(n.name).c_str());
            c.widget = choice;
        } else if (row.isSwitch) {
            c.widget = new Fl_Check_Button(cx, y, cw, kRow - 1);
        } else {
            auto* slider = new Fl_Value_Slider(cx, y, cw, kRow - 1);
            slider->type(FL_HOR_NICE_SLIDER);
            slider->bounds(row.minimum, row.maximum);
            // Whole steps keep the slider's double an integer, so the conversion in changed()
            // loses nothing.
            slider->step(1);
            slider->textsize(11);
            c.widget = slider;
        }
        c.widget->labelsize(11);
        // label() and tooltip() store the pointer they are given; both texts live in the Control,
        // whose address is also handed to the callback below.
        c.widget->label(c.label.c_str());
        c.widget->align(FL_ALIGN_LEFT);
        c.widget->tooltip(c.tooltip.c_str());
        c.widget->callback(
            [](Fl_Widget*, void* data) {
                Control& control = *static_cast<Control*>(data);
                control.editor->changed(control);
            },
            &c);
        y += kRow;
    }
    return y + kGap;
}

// Setting a widget's value from code does not run its callback, so showing what the plugin reports
// does not send it back as a change.
void Editor::setWidget(Control& c, int value) {
    if (!c.row->names.empty()) {
        auto* choice = static_cast<Fl_Choice*>(c.widget);
        // An enumeration's values need not equal their positions: with values 0, 4 and 8, the
        // value 4 selects item 1.
        for (size_t i = 0; i < c.row->names.size(); ++i)
            if (c.row->names[i].value == value) choice->value(int(i));
    } else if (c.row->isSwitch) {
        static_cast<Fl_Check_Button*>(c.widget)->value(value != 0);
    } else {
        static_cast<Fl_Value_Slider*>(c.widget)->value(value);
    }
}

void Editor::changed(Control& c) {
    int value;
    if (!c.row->names.empty()) {
        // The index is -1 while nothing is chosen; 0 is sent in that case.
        const int i = static_cast<Fl_Choice*>(c.widget)->value();
        value = i >= 0 ? c.row->names[size_t(i)].value : 0;
    } else if (c.row->isSwitch) {
        value = static_cast<Fl_Check_Button*>(c.widget)->value();
    } else {
        value = int(static_cast<Fl_Value_Slider*>(c.widget)->value());
    }
    const int index = paramIndex(c);
    // Stored before the plugin has confirmed it, because refresh() writes values_ back into the
    // widgets and would otherwise return the control to its old value.
    values_[size_t(index)] = value;
    send(index, value);
    refresh();
}

void Editor::showPage(int page) {
    page_ = page;
    // Keeps the list in step when the page is changed from code; selecting a line this way does
    // not run the list's callback, so there is no recursion.
    list_->value(page + 1);
    if (page == kMasterPage) {
        soundPage_->hide();
        masterPage_->show();
        title_->label("master section");
    } else {
        masterPage_->hide();
        soundPage_->show();
    }
    refresh();
}

// Rewrites the visible page from values_, names_ and routes_. Widgets of the hidden page may be
// out of date until showPage() brings them up and calls this again.
void Editor::refresh() {
    if (page_ == kMasterPage) {
        for (Control& c : masterControls_) setWidget(c, values_[size_t(paramIndex(c))]);
        return;
    }
    const std::string name = page_ < int(names_.size()) ? names_[size_t(page_)] : "";
    // The title is a temporary string and has to be copied; the bytes \xc2\xb7 are a middle dot in
    // UTF-8.
    title_->copy_label(
        ((name.empty() ? "(unnamed)" : name) + "   \xc2\xb7   program " + std::to_string(page_))
            .c_str());
    for (Control& c : soundControls_) setWidget(c, values_[size_t(paramIndex(c))]);
    for (int e = 0; e < 2; ++e) {
        std::array<int, 6> v;
        for (int i = 0; i < 6; ++i)
            v[size_t(i)] = values_[size_t(page_ * kParamsPerSound + envelopeSlots_[e] + i)];
        envelopes_[e]->set(v);
    }
    refreshRoutes();
}

void Editor::refreshList() {
    // Clearing the browser drops its selection, so it is remembered and restored at the end.
    // During build() it is 0 and there is nothing to restore.
    const int selected = list_->value();
    list_->clear();
    for (int p = 0; p < kSoundCount; ++p) {
        // A browser keeps a copy of each line.
        list_->add(soundLabel(p, p < int(names_.size()) ? names_[size_t(p)] : "").c_str());
    }
    list_->add("master");
    if (selected > 0) list_->value(selected);
}

void Editor::refreshRoutes() {
    routeList_->clear();
    for (const std::array<int, 4>& r : routes_) {
        if (r[0] != page_) continue;
        const std::string_view source = songc::sourceName(uint8_t(r[1]));
        // The destination is compared with the table's size before the lookup; a number past the
        // end is shown as it is.
        const std::string destination = r[3] < songc::kPatchParamCount
                                            ? std::string(songc::patchParam(r[3]).key)
                                            : "nowhere (" + std::to_string(r[3]) + ")";
        char amount[16];
        // Amounts are stored with 64 as their zero: 96 is shown as +32, 64 as +0 and 0 as -64.
        std::snprintf(amount, sizeof amount, "%+d", r[2] - 64);
        const std::string from =
            source.empty() ? "source " + std::to_string(r[1]) : std::string(source);
        routeList_->add((from + " \xe2\x86\x92 " + destination + "  " + amount).c_str());
    }
    // "@i" is a browser format code that sets the line in italics.
    if (routeList_->size() == 0) routeList_->add("@i(none)");
}

// Sends one patch:Set holding the property's URID and the integer value. The message takes 64
// bytes: 16 for the object's headers and 24 for each of the two properties, padding included.
void Editor::send(int index, int value) {
    uint8_t buffer[128];
    lv2_atom_forge_set_buffer(&forge_, buffer, sizeof buffer);
    LV2_Atom_Forge_Frame frame;
    // As the forge writes into a plain buffer here, the reference it returns is the address of the
    // object's header in that buffer.
    auto* message =
        reinterpret_cast<LV2_Atom*>(lv2_atom_forge_object(&forge_, &frame, 0, patchSet_));
    lv2_atom_forge_key(&forge_, patchProperty_);
    lv2_atom_forge_urid(&forge_, urids_[size_t(index)]);
    lv2_atom_forge_key(&forge_, patchValue_);
    lv2_atom_forge_int(&forge_, value);
    lv2_atom_forge_pop(&forge_, &frame);
    // The size passed is the atom's header plus its body; the format tells the host that the
    // buffer holds an atom to deliver as an event.
    write_(controller_, kControlPort, lv2_atom_total_size(message), eventTransfer_, message);
}

void Editor::requestAll() {
    // Every parameter, then the names and routes, which the plugin sends (and keeps sending
    // when they change) only to whoever asks for them by name.
    for (LV2_URID property : {LV2_URID(0), soundNames_, routesKey_}) {
        uint8_t buffer[64];
        lv2_atom_forge_set_buffer(&forge_, buffer, sizeof buffer);
        LV2_Atom_Forge_Frame frame;
        auto* message =
            reinterpret_cast<LV2_Atom*>(lv2_atom_forge_object(&forge_, &frame, 0, patchGet_));
        // URID 0 is not a valid mapping in LV2, so it can stand for a Get without a property, the
        // request for everything.
        if (property) {
            lv2_atom_forge_key(&forge_, patchProperty_);
            lv2_atom_forge_urid(&forge_, property);
        }
        lv2_atom_forge_pop(&forge_, &frame);
        write_(controller_, kControlPort, lv2_atom_total_size(message), eventTransfer_, message);
    }
}

// Takes in the plugin's messages, either a parameter's integer or a text with the names or routes.
// Anything of another port, format, type or key is ignored.
void Editor::portEvent(uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
    // The size is checked before the atom's header is read, and the next test checks that the body
    // it announces also fits in the buffer.
    if (port != kNotifyPort || format != eventTransfer_ || size < sizeof(LV2_Atom)) return;
    const auto* atom = static_cast<const LV2_Atom*>(buffer);
    if (atom->type != atomObject_ || lv2_atom_total_size(atom) > size) return;
    const auto* object = reinterpret_cast<const LV2_Atom_Object*>(atom);
    if (object->body.otype != patchSet_ && object->body.otype != editorText_) return;
    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    // The list of keys ends with 0; a key the object does not have leaves its pointer null, which
    // the next line tests.
    lv2_atom_object_get(object, patchProperty_, &property, patchValue_, &value, 0);
    if (!property || property->type != atomUrid_ || !value) return;
    const LV2_URID key = reinterpret_cast<const LV2_Atom_URID*>(property)->body;
    if (value->type == atomString_ && (key == soundNames_ || key == routesKey_)) {
        const char* text = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
        // An atom string's size counts its terminating zero, so "abc" arrives with size 4 and
        // gives 3 characters. The size also bounds the search if there is no zero.
        const std::string all(text, strnlen(text, value->size));
        std::vector<std::string> lines;
        for (size_t at = 0; at < all.size();) {
            // When no newline is left, find() gives npos and min() turns it into the end of the
            // text. "a\n\nb" gives "a", "" and "b": the empty line is kept, so later names stay
            // with their programs.
            const size_t end = std::min(all.find('\n', at), all.size());
            lines.push_back(all.substr(at, end - at));
            at = end + 1;
        }
        if (key == soundNames_) {
            names_ = lines;
            refreshList();
        } else {
            // The text is the full list of routes, so it replaces the old one instead of adding to
            // it.
            routes_.clear();
            for (const std::string& line : lines) {
                std::array<int, 4> r{};
                // A line that does not give four integers is skipped.
                if (std::sscanf(line.c_str(), "%d %d %d %d", &r[0], &r[1], &r[2], &r[3]) == 4)
                    routes_.push_back(r);
            }
        }
        refresh();
        return;
    }
    const auto found = byUrid_.find(key);
    if (found == byUrid_.end() || value->type != atomInt_) return;
    // Stored whichever page is open, so a sound that is not on show is up to date when it is
    // selected.
    values_[size_t(found->second)] = reinterpret_cast<const LV2_Atom_Int*>(value)->body;
    const PluginParam& p = pluginParam(found->second);
    // Global settings have a negative program; a change that belongs to another page needs no
    // redraw.
    if (p.program == page_ || (p.program < 0 && page_ == kMasterPage)) refresh();
}

// ---------------------------------------------------------------------------------------------
// The LV2 UI entry points

template <typename T>
T* featureData(const LV2_Feature* const* features, const char* uri) {
    // The host's feature array ends with a null pointer, and the array itself may be null.
    for (int i = 0; features && features[i]; ++i)
        if (std::strcmp(features[i]->URI, uri) == 0) return static_cast<T*>(features[i]->data);
    return nullptr;
}

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char*, const char*,
                         LV2UI_Write_Function write, LV2UI_Controller controller,
                         LV2UI_Widget* widget, const LV2_Feature* const* features) {
    auto* map = featureData<LV2_URID_Map>(features, LV2_URID__map);
    LV2_Log_Logger logger;
    // The logger is set up before the map is tested so that a missing map can be reported; without
    // a log feature its messages go to standard error.
    lv2_log_logger_init(&logger, map, featureData<LV2_Log_Log>(features, LV2_LOG__log));
    if (!map) {
        lv2_log_error(&logger, "vantorelle editor: the host does not offer urid:map\n");
        return nullptr;
    }
    // Held by a unique_ptr so that a failed open() destroys the editor on return.
    auto editor = std::make_unique<Editor>(write, controller, map);
    if (!editor->open(featureData<void>(features, LV2_UI__parent),
                      featureData<LV2UI_Resize>(features, LV2_UI__resize), logger))
        return nullptr;
    *widget = editor->widget();
    // From here the host owns the editor, through the handle, until it calls cleanup().
    return editor.release();
}

void cleanup(LV2UI_Handle handle) {
    delete static_cast<Editor*>(handle);
}

void portEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format,
               const void* buffer) {
    static_cast<Editor*>(handle)->portEvent(port, size, format, buffer);
}

int idle(LV2UI_Handle handle) {
    return static_cast<Editor*>(handle)->idle();
}

// The editor has no thread of its own: it handles events and redraws when the host calls this
// regularly.
const LV2UI_Idle_Interface kIdle = {idle};

const void* extensionData(const char* uri) {
    return std::strcmp(uri, LV2_UI__idleInterface) == 0 ? &kIdle : nullptr;
}

const LV2UI_Descriptor kDescriptor = {kPluginUiUri, instantiate, cleanup, portEvent, extensionData};

}  // namespace

}  // namespace vantorelle::plugin

// Hosts ask for index 0, 1 and so on until they get null; this library offers one UI. C linkage
// keeps the symbol name that hosts look up.
extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    return index == 0 ? &vantorelle::plugin::kDescriptor : nullptr;
}
