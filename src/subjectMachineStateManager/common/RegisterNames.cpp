// The names of the subject registers, for diagnostics.
#include "subjectMachineStateManager/common/RegisterNames.h"

// Holds the table of subject register names and hands its rows to an EnumMap. Compile-time checks
// tie the table to RegisterID: as many rows as LAST_VALUE_RegisterID, with row i holding id i.
// registerEnumMappings copies the rows into the map it is given, while validateRegisterIdNames
// works on the global map. The two signature strings are fixed texts that name addMapping and
// validate for this instantiation.
template <>
const char* const RegisterNameMap::kAddMappingSignature =
    "void EnumMap<EnumName, lastEnumValue, T>::addMapping(EnumName, T) [with EnumName = "
    "RegisterID, EnumName lastEnumValue = LAST_VALUE_RegisterID, T = const char*]";
// Like the string above, this is an explicit specialisation of a static member. The language wants
// it declared before any use that would instantiate the general one, which is why the header
// declares both; keep those declarations when changing the texts.
template <>
const char* const RegisterNameMap::kValidateSignature =
    "void EnumMap<EnumName, lastEnumValue, T>::validate() [with EnumName = RegisterID, EnumName "
    "lastEnumValue = LAST_VALUE_RegisterID, T = const char*]";

// If the map's constructor runs code at start-up, its order against globals in other source files
// is not fixed by the language, so a global constructor elsewhere should not look up names here.
RegisterNameMap registerNames;

namespace {

// One row of the table. It stays a plain aggregate of constant data so that the array can be
// constexpr and the checks below can read it while compiling.
struct RegisterName {
    RegisterID id;
    // Points at a string literal, which lives as long as the program, so the map can hold the bare
    // pointer with nobody owning or freeing it.
    const char* name;
};

// A row's position must equal the numeric value of its id, so a new register needs its row at the
// same place as in the enum. The checks below cover ids alone: a wrong or repeated name text still
// compiles and would show up in the diagnostics.
constexpr RegisterName kRegisterNames[] = {
        {REG_EAX, "eax"},
        {REG_ECX, "ecx"},
        {REG_EDX, "edx"},
        {REG_EBX, "ebx"},
        {REG_ESP, "esp"},
        {REG_EBP, "ebp"},
        {REG_ESI, "esi"},
        {REG_EDI, "edi"},
        {REG_AL, "al"},
        {REG_CL, "cl"},
        {REG_DL, "dl"},
        {REG_BL, "bl"},
        {REG_AH, "ah"},
        {REG_CH, "ch"},
        {REG_DH, "dh"},
        {REG_BH, "bh"},
        {REG_AX, "ax"},
        {REG_CX, "cx"},
        {REG_DX, "dx"},
        {REG_BX, "bx"},
        {REG_SP, "sp"},
        {REG_BP, "bp"},
        {REG_SI, "si"},
        {REG_DI, "di"},
        {REG_OF, "of"},
        {REG_SF, "sf"},
        {REG_ZF, "zf"},
        {REG_AF, "af"},
        {REG_PF, "pf"},
        {REG_CF, "cf"},
        {REG_ID, "id"},
        {REG_AC, "ac"},
        {REG_DF, "df"},
        {REG_ES, "es"},
        {REG_CS, "cs"},
        {REG_SS, "ss"},
        {REG_DS, "ds"},
        {REG_FS, "fs"},
        {REG_GS, "gs"},
        {REG_LAZY0, "lazy0"},
        {REG_LAZY1, "lazy1"},
        {REG_LAZY2, "lazy2"},
        {REG_TEMP1, "temp1"},
        {REG_TEMP2, "temp2"},
        {REG_TEMP3, "temp3"},
        {REG_TEMP4, "temp4"},
        {REG_TEMP5, "temp5"},
        {REG_EIP, "eip"},
        {REG_FPCW, "fpcw"},
        {REG_FPTAG, "fptag"},
        {REG_FP_STACK_TOP, "fp_stack_top"},
        {REG_FP_IPTR_OFFSET, "fp_iptr_offset"},
        {REG_FP_IPTR_SEL, "fp_iptr_sel"},
        {REG_FP_OPTR_OFFSET, "fp_optr_offset"},
        {REG_FP_OPTR_SEL, "fp_optr_sel"},
        {REG_FP_LASTOPCODE, "fp_lastopcode"},
        {REG_FPC0, "fpc0"},
        {REG_FPC1, "fpc1"},
        {REG_FPC2, "fpc2"},
        {REG_FPC3, "fpc3"},
        {REG_FPSF, "fpSF"},
        {REG_FPPE, "fpPE"},
        {REG_FPUE, "fpUE"},
        {REG_FPOE, "fpOE"},
        {REG_FPZE, "fpZE"},
        {REG_FPDE, "fpDE"},
        {REG_FPIE, "fpIE"},
        {REG_UNDEF_FLAGS, "undef_flags"},
        {REG_X87_UNDEF_FLAGS, "x87_undef_flags"},
        {REG_ES_BASE, "es_base"},
        {REG_CS_BASE, "cs_base"},
        {REG_SS_BASE, "ss_base"},
        {REG_DS_BASE, "ds_base"},
        {REG_FS_BASE, "fs_base"},
        {REG_GS_BASE, "gs_base"},
        {REG_ES_LIMIT, "es_limit"},
        {REG_CS_LIMIT, "cs_limit"},
        {REG_SS_LIMIT, "ss_limit"},
        {REG_DS_LIMIT, "ds_limit"},
        {REG_FS_LIMIT, "fs_limit"},
        {REG_GS_LIMIT, "gs_limit"},
        {REG_GDTR, "gdtr"},
        {REG_GDTR_ERROR, "gdtr *error*"},
        {REG_LDTR, "ldtr"},
        {REG_LDTR_ERROR, "ldtr *error*"},
        {REG_SAVED_ADDR, "saved_addr"},
        {REG_SPILL_TO, "spill_to"},
        {REG_FPRM, "fprm"},
        {REG_COMPTAG1, "comptag1"},
        {REG_COMPTAG2, "comptag2"},
        {REG_LAZYINC, "lazyinc"},
        {REG_ORIG_EAX, "orig_eax"},
        {REG_MM0, "mm0"},
        {REG_MM0_W2, "mm0_w2"},
        {REG_MM1, "mm1"},
        {REG_MM1_W2, "mm1_w2"},
        {REG_MM2, "mm2"},
        {REG_MM2_W2, "mm2_w2"},
        {REG_MM3, "mm3"},
        {REG_MM3_W2, "mm3_w2"},
        {REG_MM4, "mm4"},
        {REG_MM4_W2, "mm4_w2"},
        {REG_MM5, "mm5"},
        {REG_MM5_W2, "mm5_w2"},
        {REG_MM6, "mm6"},
        {REG_MM6_W2, "mm6_w2"},
        {REG_MM7, "mm7"},
        {REG_MM7_W2, "mm7_w2"},
        {REG_MMXTEMP1, "mmxtemp1"},
        {REG_MMXTEMP1_W2, "mmxtemp1_w2"},
        {REG_MMXTEMP2, "mmxtemp2"},
        {REG_MMXTEMP2_W2, "mmxtemp2_w2"},
        {REG_FP_INT_0_L, "fp_int_0_l"},
        {REG_FP_INT_0_H, "fp_int_0_h"},
        {REG_FP_INT_1_L, "fp_int_1_l"},
        {REG_FP_INT_1_H, "fp_int_1_h"},
        {REG_FP_INT_2_L, "fp_int_2_l"},
        {REG_FP_INT_2_H, "fp_int_2_h"},
        {REG_FP_INT_3_L, "fp_int_3_l"},
        {REG_FP_INT_3_H, "fp_int_3_h"},
        {REG_FP_INT_4_L, "fp_int_4_l"},
        {REG_FP_INT_4_H, "fp_int_4_h"},
        {REG_FP_INT_5_L, "fp_int_5_l"},
        {REG_FP_INT_5_H, "fp_int_5_h"},
        {REG_FP_INT_6_L, "fp_int_6_l"},
        {REG_FP_INT_6_H, "fp_int_6_h"},
        {REG_FP_INT_7_L, "fp_int_7_l"},
        {REG_FP_INT_7_H, "fp_int_7_h"},
        {REG_FP0, "fp0"},
        {REG_FP0_W2, "fp0_w2"},
        {REG_FP0_W3, "fp0_w3"},
        {REG_FP0_W4, "fp0_w4"},
        {REG_FP1, "fp1"},
        {REG_FP1_W2, "fp1_w2"},
        {REG_FP1_W3, "fp1_w3"},
        {REG_FP1_W4, "fp1_w4"},
        {REG_FP2, "fp2"},
        {REG_FP2_W2, "fp2_w2"},
        {REG_FP2_W3, "fp2_w3"},
        {REG_FP2_W4, "fp2_w4"},
        {REG_FP3, "fp3"},
        {REG_FP3_W2, "fp3_w2"},
        {REG_FP3_W3, "fp3_w3"},
        {REG_FP3_W4, "fp3_w4"},
        {REG_FP4, "fp4"},
        {REG_FP4_W2, "fp4_w2"},
        {REG_FP4_W3, "fp4_w3"},
        {REG_FP4_W4, "fp4_w4"},
        {REG_FP5, "fp5"},
        {REG_FP5_W2, "fp5_w2"},
        {REG_FP5_W3, "fp5_w3"},
        {REG_FP5_W4, "fp5_w4"},
        {REG_FP6, "fp6"},
        {REG_FP6_W2, "fp6_w2"},
        {REG_FP6_W3, "fp6_w3"},
        {REG_FP6_W4, "fp6_w4"},
        {REG_FP7, "fp7"},
        {REG_FP7_W2, "fp7_w2"},
        {REG_FP7_W3, "fp7_w3"},
        {REG_FP7_W4, "fp7_w4"},
        {REG_FP0_LAZY, "fp0_lazy"},
        {REG_FP0_LAZY_W2, "fp0_lazy_w2"},
        {REG_FP0_LAZY_W3, "fp0_lazy_w3"},
        {REG_FP0_LAZY_W4, "fp0_lazy_w4"},
        {REG_FP1_LAZY, "fp1_lazy"},
        {REG_FP1_LAZY_W2, "fp1_lazy_w2"},
        {REG_FP1_LAZY_W3, "fp1_lazy_w3"},
        {REG_FP1_LAZY_W4, "fp1_lazy_w4"},
        {REG_FLOAT_INPUT_A_TOP, "FLOAT_INPUT_A_TOP"},
        {REG_FLOAT_INPUT_A_TOPB, "FLOAT_INPUT_A_TOPb"},
        {REG_FLOAT_INPUT_A_BOTTOM, "FLOAT_INPUT_A_BOTTOM"},
        {REG_FLOAT_INPUT_A_BOTTOMB, "FLOAT_INPUT_A_BOTTOMb"},
        {REG_FLOAT_INPUT_B_TOP, "FLOAT_INPUT_B_TOP"},
        {REG_FLOAT_INPUT_B_TOPB, "FLOAT_INPUT_B_TOPb"},
        {REG_FLOAT_INPUT_B_BOTTOM, "FLOAT_INPUT_B_BOTTOM"},
        {REG_FLOAT_INPUT_B_BOTTOMB, "FLOAT_INPUT_B_BOTTOMb"},
        {REG_FLOAT_OUTPUT_TOP, "FLOAT_OUTPUT_TOP"},
        {REG_FLOAT_OUTPUT_TOPB, "FLOAT_OUTPUT_TOPb"},
        {REG_FLOAT_OUTPUT_BOTTOM, "FLOAT_OUTPUT_BOTTOM"},
        {REG_FLOAT_OUTPUT_BOTTOMB, "FLOAT_OUTPUT_BOTTOMb"},
        {REG_UNDEFGP, "undefGP"},
        {REG_UNDEF1, "undef1"},
};

// Catches an id added to the enum without a row: LAST_VALUE_RegisterID grows by one, the row count
// does not, and the build stops. It compares counts and would miss two swapped rows, which is left
// to the order check.
static_assert(sizeof kRegisterNames / sizeof kRegisterNames[0] == LAST_VALUE_RegisterID,
              "one name per register id");

// Compares each row's id with its index and stops at the first mismatch. REG_AL is the ninth row,
// so it must have the value 8; with the REG_AL and REG_CL rows swapped, i = 8 would meet the id 9
// and the answer would be false. The loop in a constexpr function needs C++14 or later.
constexpr bool idsInOrder() {
    for (unsigned i = 0; i < sizeof kRegisterNames / sizeof kRegisterNames[0]; ++i) {
        // The cast lets the enum be compared with the unsigned index; a negative id would turn
        // into a huge number and fail as well.
        if (unsigned(kRegisterNames[i].id) != i) {
            return false;
        }
    }
    return true;
}
// Together with the count check this proves that the ids run from 0 to LAST_VALUE_RegisterID - 1
// with no gap and no duplicate. It has to follow the body of idsInOrder, which must be defined
// before a constant expression can call it.
static_assert(idsInOrder(), "the table lists every id once, in order");

}  // namespace

// Fills the map passed in, not the global one, so it serves another map of the same type too. The
// rows go in by rising id, starting at 0, and each id is added once per call; a second call on the
// same map would add them again.
void registerEnumMappings(RegisterNameMap& map) {
    for (const RegisterName& entry : kRegisterNames) {
        map.addMapping(entry.id, entry.name);
    }
}

// Call it at start-up, before a diagnostic looks up its first name.
void validateRegisterIdNames() { registerNames.validate(); }
