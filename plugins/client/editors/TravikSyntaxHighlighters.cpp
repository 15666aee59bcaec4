/*
 * Fills the rule tables of the inherited highlighter for five file formats. Each constructor hands
 * the document to the base class and then makes a run of Add calls that pair a word list or a
 * pattern with a colour format. Where two rules match the same text the order of the calls
 * decides, so moving a call can change the colours. In most patterns a plain group holds the text
 * of interest, and the groups opened with ?: hold the context around it.
 */
#include "TravikSyntaxHighlighters.h"

// Every pattern here is valid both as a QRegExp and as a QRegularExpression
// (braces and the hyphen in character classes escaped), so the tables carry
// over to either engine unchanged.

TravikMaterialHighlighter::TravikMaterialHighlighter(QTextDocument* document) : ITravikSyntaxHighlighter(document)
{
    AddWordRules({"ambient", "diffuse", "specular", "emissive", "scene_blend", "separate_scene_blend",
                  "scene_blend_op", "separate_scene_blend_op", "depth_check", "depth_write", "depth_func",
                  "depth_bias", "iteration_depth_bias", "alpha_rejection", "alpha_to_coverage", "light_scissor",
                  "light_clip_planes", "illumination_stage", "transparent_sorting", "normalise_normals",
                  "cull_hardware", "cull_software", "lighting", "shading", "polygon_mode",
                  "polygon_mode_overrideable", "fog_override", "colour_write", "max_lights", "start_light",
                  "iteration", "point_size", "point_sprites", "point_size_attenuation", "point_size_min",
                  "point_size_max"},
                 WholeWord, cyanFormat_);
    AddWordRules({"material", "technique", "pass"}, WholeWord, purpleFormat_);
    AddWordRules({"vertex_program_ref", "fragment_program_ref"}, WholeWord, greenFormat_);
    AddWordRules({"texture_unit"}, WholeWord, orangeFormat_);
    // A link after white space.
    AddRule(QRegExp("(?:\\s+)(http(s)?:\\/\\/[a-zA-Z0-9\\-_]+\\.[a-zA-Z]+(.)+)"), quoteFormat_);
    AddCommentRules(false);
}

TravikJavaScriptHighlighter::TravikJavaScriptHighlighter(QTextDocument* document) : ITravikSyntaxHighlighter(document)
{
    // The operator patterns count repeats: !== is one ! and two =, so a single pattern covers =,
    // ==, ===, != and !==. The patterns for plus and minus take one or two signs and an optional
    // =.
    AddPatternRules({"(?:\\s+)(if)(?:\\s*\\()", "(?:\\s+|\\})(else)(?:\\s+|\\{|\\n)", "(?:\\s+|\\})(else if)(?:\\s*\\()",
                     "(?:\\s+)(for)(?:\\s*\\()", "(?:\\s+)(while)(?:\\s*\\()", "(?:\\s+)(do)(?:\\s*\\()",
                     "(?:\\s+)(switch)(?:\\s*\\()", "(!{0,1}={1,3})", "(!{1})", "(\\+{1,2}={0,1})",
                     "(\\-{1,2}={0,1})"},
                    pinkFormat_);
    AddWordRules({"break", "case", "catch", "continue", "debugger", "default", "delete", "finally", "in",
                  "instanceof", "new", "return", "throw", "try", "typeof", "with"},
                 WholeWord, pinkFormat_);
    // The name part may be empty, so functions with and without a name both match.
    AddRule(QRegExp("(function)(?:\\s*\\w*\\s*\\()"), cyanFormat_);
    AddWordRules({"var", "void", "interface"}, WholeWord, cyanFormat_);
    // Numbers.
    AddRule(QRegExp("(?:\\W)(\\d*\\.{0,1}\\d+)"), purpleFormat_);
    AddWordRules({"null", "false", "true"}, WholeWord, purpleFormat_);
    // The name of a function assigned or keyed, and of a declared function.
    AddRule(QRegExp("(\\w+)(?:\\s*(?::|=)\\s*(?:function))"), greenFormat_);
    AddRule(QRegExp("(?:\\s*function\\s*)(\\w+)"), greenFormat_);
    AddQuotedStringRules(true, true);
    AddCommentRules(false);
}

TravikObjHighlighter::TravikObjHighlighter(QTextDocument* document) : ITravikSyntaxHighlighter(document)
{
    // The ^s branch also matches the first letter of words such as surf and shadow_obj, so the
    // word rules below must stay after this one to recolour them.
    AddRule(QRegExp("(^g|^s|^o|^mg [^\\n]*)"), greenFormat_);
    AddWordRules({"v", "vt", "vn", "vp", "cstype", "deg", "bmat", "step"}, LineStart, orangeFormat_);
    AddWordRules({"p", "l", "f", "curv", "curv2", "surf"}, LineStartSpaced, cyanFormat_);
    AddWordRules({"bevel", "c_interp", "d_interp", "lod", "usemtl", "mtllib", "shadow_obj", "trace_obj", "ctech",
                  "stech"},
                 LineStartSpaced, purpleFormat_);
    // The material or library name.
    AddPatternRules({"(?:^usemtl\\s*)([\\w\\-\\.]+)", "(?:^mtllib\\s*)([\\w\\-\\.]+)"}, quoteFormat_);
    AddCommentRules(true);
}

TravikMtlHighlighter::TravikMtlHighlighter(QTextDocument* document) : ITravikSyntaxHighlighter(document)
{
    // The space after the group means that newmtl alone on a line does not match.
    AddRule(QRegExp("(^newmtl) "), purpleFormat_);
    AddWordRules({"Ka", "Kd", "Ks", "Tf"}, LineStart, orangeFormat_);
    AddWordRules({"illum", "d", "Ns", "sharpness", "Ni"}, LineStartSpaced, pinkFormat_);
    AddWordRules({"map_Ka", "map_Kd", "map_Ks", "map_Ns", "map_d", "disp", "decal", "bump", "refl"},
                 LineStartSpaced, cyanFormat_);
    // The material name.
    AddRule(QRegExp("(?:^newmtl\\s*)([\\w\\-\\.]+)"), quoteFormat_);
    AddCommentRules(true);
}

TravikXmlHighlighter::TravikXmlHighlighter(QTextDocument* document) : ITravikSyntaxHighlighter(document)
{
    // The tag name of a line that starts with a tag (not with <! ...).
    AddRule(QRegExp("(?:^\\s*<(?!!)\\/?)(\\w*)(?:.*>)"), pinkFormat_);
    // Attribute names.
    AddRule(QRegExp("(\\w*)(?:=)"), greenFormat_);
    // Comes after the attribute rule, which also matches a word before an = inside a quoted value.
    AddQuotedStringRules(true, true);
}
