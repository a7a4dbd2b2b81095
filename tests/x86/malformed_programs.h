/* Malformed and odd variants of one small valid static i386 program, for the checks of what
 * execve and the run command make of them. The program writes "ran\n" and exits with the sum of
 * a word of its data segment (7) and a word of its zero-filled tail (0). Each variant is a
 * mutation of that program's bytes, or a script; plain C, shared by the x86 test program and
 * the translator's unit tests. */
#ifndef HELIART_TESTS_X86_MALFORMED_PROGRAMS_H
#define HELIART_TESTS_X86_MALFORMED_PROGRAMS_H

#include <stdint.h>
#include <string.h>

/* Builds small i386 ELF images in memory, each the same working program with a few chosen header
   fields changed, and keeps tables of script and text contents beside them. For an ELF entry,
   malformed_base has to fill the image first, since the entry's mutate function then only patches
   single fields, mostly through malformed_put. Script and text entries carry their contents
   directly and have no function. malformed_loader does both steps by name for the interpreter
   images. No function keeps state outside the image it is given, so images can be built in any
   order. */
#define MALFORMED_TEXT_ADDRESS 0x08048000u
/* Equal to MALFORMED_DATA_ADDRESS modulo the 0x1000 page size, as mapping a file segment requires;
   the offset_off_page mutation breaks just this by moving the address up 4. */
#define MALFORMED_DATA_OFFSET 0x1000u
#define MALFORMED_DATA_ADDRESS 0x08049000u
/* The data segment's 0x10 file bytes end the file: 0x1000 + 0x10 = 0x1010. */
#define MALFORMED_FILE_SIZE 0x1010u
/* Room in the buffer, not the length of a file: the base image uses 0x1010 of these bytes and the
   rest stay zero. */
#define MALFORMED_CAPACITY 0x2400u
/* The program headers follow the 52-byte ELF header at once. Three entries of 32 bytes end at 52 +
   96 = 148 (0x94), clear of the code at 0x100. */
#define MALFORMED_PHOFF 52u
/* Both a file offset and an offset from the text address, because the text segment maps the file
   from offset 0; the entry point is therefore 0x08048100. */
#define MALFORMED_CODE 0x100u
/* The machine code holds this position as the absolute address 0x08048140, so moving the message
   or the text address means changing the code bytes too. The code is 41 bytes long and ends at
   0x129, short of the message. */
#define MALFORMED_MESSAGE 0x140u
/* Interpreter names are written here, after the 4-byte message; they have the space up to the data
   at 0x1000. */
#define MALFORMED_INTERP 0x180u

/* The bytes of one variant: a buffer, its length, and the interpreter or script text that
 * names other files of the directory. */
struct malformed_image {
    /* Bytes past size may still hold parts of the base program, because the truncating mutations
       shorten size and clear nothing. */
    uint8_t bytes[MALFORMED_CAPACITY];
    /* How many leading bytes make up the file. Writing fields never changes it, so a header may
       describe more than the file holds. */
    uint32_t size;
};

/* Stores the low width bytes of value in little-endian order, whatever the host's byte order:
   0x08048100 with width 4 becomes 00 81 04 08. Width may be at most 4, the size of value. */
static void malformed_put(struct malformed_image* m, uint32_t at, uint32_t value, int width)
{
    int i;
    /* The bound is tested for each byte, so a field that straddles the end of the buffer is
       written in part and the rest is dropped without notice. The bound is the capacity and not
       size. */
    for (i = 0; i < width; i++)
        if (at + (uint32_t)i < MALFORMED_CAPACITY)
            m->bytes[at + (uint32_t)i] = (uint8_t)(value >> (8 * i));
}

/* File offset of a program header: 52, 84 and 116 for entries 0, 1 and 2. Mutations add the
   field's offset within the entry: 0 type, 4 file offset, 8 virtual address, 12 physical address,
   16 file size, 20 memory size, 24 flags, 28 alignment. */
static uint32_t malformed_phdr(int index)
{
    /* Uses the constant and not the offset stored in the ELF header, so entries are still found
       after a mutation has changed that field. */
    return MALFORMED_PHOFF + 32u * (uint32_t)index;
}

/* Rewrites all eight fields of one entry, so nothing of its former contents remains. A mutation
   that wants one odd field has to patch it after this call, as the interp_ mutations do with the
   file size. */
static void malformed_segment(struct malformed_image* m, int index, uint32_t type, uint32_t offset,
                              uint32_t vaddr, uint32_t filesz, uint32_t memsz, uint32_t flags)
{
    uint32_t at = malformed_phdr(index);
    malformed_put(m, at, type, 4);
    malformed_put(m, at + 4, offset, 4);
    malformed_put(m, at + 8, vaddr, 4);
    /* The physical address simply copies the virtual one; offset_off_page changes both fields to
       keep them equal. */
    malformed_put(m, at + 12, vaddr, 4);
    malformed_put(m, at + 16, filesz, 4);
    malformed_put(m, at + 20, memsz, 4);
    malformed_put(m, at + 24, flags, 4);
    /* Each entry gets page alignment, the stack and interpreter entries included; odd_alignment
       later overwrites it for the text. */
    malformed_put(m, at + 28, 0x1000, 4);
}

/* The valid program: text R+X at 0x08048000 (file 0-0x1000), data RW at 0x08049000 (file
 * 0x1000-0x1010, memory to 0x0804b000), a non-executable stack. */
static void malformed_base(struct malformed_image* m)
{
    /* After the magic come class 1 (32-bit), data 1 (little-endian) and version 1. The mutations
       of bytes 4, 5 and 6 change these three. */
    static const uint8_t ident[16] = {0x7f, 'E', 'L', 'F', 1, 1, 1, 0};
    /* The addresses here are literal and must agree with the layout constants: 0x08048140 is the
       message, 0x08049000 the first data word and 0x0804a000 a word one page further on. Loading
       both words makes the exit status show whether the file data arrived and the tail was zeroed. */
    static const uint8_t code[] = {
        0xb8, 4, 0, 0, 0,                         /* mov eax, 4 (write) */
        0xbb, 1, 0, 0, 0,                         /* mov ebx, 1 */
        0xb9, 0x40, 0x81, 0x04, 0x08,             /* mov ecx, message */
        0xba, 4, 0, 0, 0,                         /* mov edx, 4 */
        0xcd, 0x80,                               /* int 0x80 */
        0x8b, 0x1d, 0x00, 0x90, 0x04, 0x08,       /* mov ebx, [0x08049000] */
        0x03, 0x1d, 0x00, 0xa0, 0x04, 0x08,       /* add ebx, [0x0804a000] */
        0xb8, 1, 0, 0, 0,                         /* mov eax, 1 (exit) */
        0xcd, 0x80,                               /* int 0x80 */
    };
    /* Clears what an earlier variant left in the buffer. The section header fields at 0x20, 0x2e
       and 0x30 are not set below and rely on this to read as no sections. */
    memset(m->bytes, 0, sizeof m->bytes);
    /* Also undoes the shortened size a truncating mutation may have left. */
    m->size = MALFORMED_FILE_SIZE;
    memcpy(m->bytes, ident, sizeof ident);
    malformed_put(m, 0x10, 2, 2);                 /* ET_EXEC */
    malformed_put(m, 0x12, 3, 2);                 /* EM_386 */
    malformed_put(m, 0x14, 1, 4);
    /* Entry point: 0x08048000 + 0x100 = 0x08048100, the first byte of the code. */
    malformed_put(m, 0x18, MALFORMED_TEXT_ADDRESS + MALFORMED_CODE, 4);
    malformed_put(m, 0x1c, MALFORMED_PHOFF, 4);
    /* The ELF header's own size; the next two fields are the size of a program header, which must
       match the step of 32 in malformed_phdr, and their number. */
    malformed_put(m, 0x28, 52, 2);
    malformed_put(m, 0x2a, 32, 2);
    malformed_put(m, 0x2c, 3, 2);
    /* Mapping from file offset 0 brings the ELF header and program headers into memory with the
       code, so file offset x is found at 0x08048000 + x. */
    malformed_segment(m, 0, 1, 0, MALFORMED_TEXT_ADDRESS, 0x1000, 0x1000, 5);
    /* Only 0x10 of the 0x2000 bytes come from the file. The word at 0x0804a000 lies 0x1000 into
       the segment, on a page with no file bytes at all, so it reads 0 only if the loader supplies
       zeros. */
    malformed_segment(m, 1, 1, MALFORMED_DATA_OFFSET, MALFORMED_DATA_ADDRESS, 0x10, 0x2000, 6);
    /* Entry 2 doubles as the spare slot: mutations that need a third loadable segment or an
       interpreter overwrite it, and those variants then carry no stack header. */
    malformed_segment(m, 2, 0x6474e551, 0, 0, 0, 0, 6); /* PT_GNU_STACK */
    memcpy(m->bytes + MALFORMED_CODE, code, sizeof code);
    memcpy(m->bytes + MALFORMED_MESSAGE, "ran\n", 4);
    /* The first data word, which becomes the exit status: 7 + 0 = 7. */
    malformed_put(m, MALFORMED_DATA_OFFSET, 7, 4);
}

/* Turns the stack header (entry 2) into a PT_INTERP naming `name` at MALFORMED_INTERP. */
static void malformed_interpreter(struct malformed_image* m, const char* name)
{
    /* Counts the terminating NUL, which belongs to the string in the file: "./text-loader" is 13
       characters and gives 14. */
    uint32_t length = (uint32_t)strlen(name) + 1;
    /* Copies without a bound check, so the name must fit between MALFORMED_INTERP and the end of
       the buffer, and below 0x1000 if the data is to stay whole. */
    memcpy(m->bytes + MALFORMED_INTERP, name, length);
    /* Sets file size and memory size alike. interp_too_long and interp_no_nul afterwards patch
       only the file size, so the two then differ. */
    malformed_segment(m, 2, 3, MALFORMED_INTERP, 0, length, length, 4);
}

/* Says which members of a variant count: MALFORMED_ELF uses mutate, the other two use text and
   leave mutate null. Scripts appear among the variants, plain text files among the helpers. */
enum malformed_kind { MALFORMED_ELF, MALFORMED_SCRIPT, MALFORMED_TEXT };

/* One file to be made. The initialisers are positional, so the order of the members matters to
   both tables and to the two entry macros. */
struct malformed_variant {
    /* For a helper this is the very file name that the variants refer to with "./" before it. */
    const char* name;
    enum malformed_kind kind;
    /* ELF variants: the mutation of the base program. */
    void (*mutate)(struct malformed_image* m);
    /* Scripts and text files: the file's contents (length from `length`, or strlen when 0). */
    const char* text;
    /* Zero means "measure with strlen", so an empty file cannot be described; a text with a zero
       byte inside needs its length given here. */
    uint32_t length;
};

/* Defines one function per mutation. A body may hold several statements separated by semicolons,
   but a comma outside parentheses would split the macro argument. The names put, phdr, segment,
   base, interpreter and loader are taken by the functions of this header. */
#define MALFORMED_MUTATION(name_, body) \
    static void malformed_##name_(struct malformed_image* m) { body; }

/* Each body changes a base image in place and leaves the rest valid. Several values sit close to a
   limit. phnum_past_end: 52 + 127 * 32 = 4116, four bytes over the file's 4112. phnum_129: 129 *
   32 = 4128, just over one page. phoff_cut_by_end: 40 bytes remain, one whole entry and 8 bytes of
   the next. huge_memsz ends at 0xf8049000 without wrapping, while wrapping_memsz passes 4 GiB and
   wraps to 0x08048ff0. */
MALFORMED_MUTATION(valid, (void)m)
MALFORMED_MUTATION(bad_magic, m->bytes[1] = 'e')
MALFORMED_MUTATION(class_64, m->bytes[4] = 2)
MALFORMED_MUTATION(class_none, m->bytes[4] = 0)
MALFORMED_MUTATION(big_endian, m->bytes[5] = 2)
MALFORMED_MUTATION(version_0, malformed_put(m, 0x14, 0, 4); m->bytes[6] = 0)
MALFORMED_MUTATION(type_none, malformed_put(m, 0x10, 0, 2))
MALFORMED_MUTATION(type_rel, malformed_put(m, 0x10, 1, 2))
MALFORMED_MUTATION(type_core, malformed_put(m, 0x10, 4, 2))
MALFORMED_MUTATION(type_dyn, malformed_put(m, 0x10, 3, 2))
MALFORMED_MUTATION(machine_x86_64, malformed_put(m, 0x12, 62, 2))
MALFORMED_MUTATION(machine_none, malformed_put(m, 0x12, 0, 2))
MALFORMED_MUTATION(machine_486, malformed_put(m, 0x12, 6, 2))
MALFORMED_MUTATION(entry_zero, malformed_put(m, 0x18, 0, 4))
MALFORMED_MUTATION(entry_unmapped, malformed_put(m, 0x18, 0x20000000, 4))
MALFORMED_MUTATION(phoff_zero, malformed_put(m, 0x1c, 0, 4))
MALFORMED_MUTATION(phoff_past_end, malformed_put(m, 0x1c, 0x100000, 4))
MALFORMED_MUTATION(phoff_wrapping, malformed_put(m, 0x1c, 0xffffffe0u, 4))
MALFORMED_MUTATION(phoff_cut_by_end, malformed_put(m, 0x1c, MALFORMED_FILE_SIZE - 40, 4))
MALFORMED_MUTATION(phentsize_0, malformed_put(m, 0x2a, 0, 2))
MALFORMED_MUTATION(phentsize_31, malformed_put(m, 0x2a, 31, 2))
MALFORMED_MUTATION(phentsize_56, malformed_put(m, 0x2a, 56, 2))
MALFORMED_MUTATION(phnum_0, malformed_put(m, 0x2c, 0, 2))
MALFORMED_MUTATION(phnum_2, malformed_put(m, 0x2c, 2, 2))
MALFORMED_MUTATION(phnum_129, malformed_put(m, 0x2c, 129, 2))
MALFORMED_MUTATION(phnum_65535, malformed_put(m, 0x2c, 65535, 2))
MALFORMED_MUTATION(phnum_past_end, malformed_put(m, 0x2c, 127, 2))
MALFORMED_MUTATION(ehsize_0, malformed_put(m, 0x28, 0, 2))
MALFORMED_MUTATION(section_garbage, malformed_put(m, 0x20, 0xfffffff0u, 4);
                   malformed_put(m, 0x2e, 7, 2); malformed_put(m, 0x30, 9999, 2))
MALFORMED_MUTATION(no_load, malformed_put(m, malformed_phdr(0), 0, 4);
                   malformed_put(m, malformed_phdr(1), 0, 4))
MALFORMED_MUTATION(text_not_executable, malformed_put(m, malformed_phdr(0) + 24, 4, 4))
MALFORMED_MUTATION(text_no_access, malformed_put(m, malformed_phdr(0) + 24, 0, 4))
MALFORMED_MUTATION(processor_flags, malformed_put(m, malformed_phdr(0) + 24, 0xf0000005u, 4))
MALFORMED_MUTATION(odd_alignment, malformed_put(m, malformed_phdr(0) + 28, 3, 4))
MALFORMED_MUTATION(filesz_above_memsz, malformed_put(m, malformed_phdr(1) + 20, 0x8, 4))
MALFORMED_MUTATION(memsz_zero_filesz_zero, malformed_segment(m, 2, 1, 0x1000, 0x08060000, 0, 0, 6))
MALFORMED_MUTATION(offset_off_page, malformed_put(m, malformed_phdr(1) + 8, MALFORMED_DATA_ADDRESS + 4, 4);
                   malformed_put(m, malformed_phdr(1) + 12, MALFORMED_DATA_ADDRESS + 4, 4))
MALFORMED_MUTATION(data_offset_past_end, malformed_put(m, malformed_phdr(1) + 4, 0x100000, 4))
MALFORMED_MUTATION(data_filesz_past_end, malformed_put(m, malformed_phdr(1) + 16, 0x1800, 4))
MALFORMED_MUTATION(text_filesz_past_end, malformed_put(m, malformed_phdr(0) + 16, 0x3000, 4);
                   malformed_put(m, malformed_phdr(0) + 20, 0x3000, 4);
                   malformed_put(m, malformed_phdr(1) + 8, 0x0804b000, 4))
/* A third segment, below the text, whose file part runs whole pages past the end of the file:
 * mapped all the same, and the program never touches it. */
MALFORMED_MUTATION(pages_past_end_untouched,
                   malformed_segment(m, 2, 1, MALFORMED_DATA_OFFSET, 0x08040000, 0x3000, 0x3000, 4))
/* The same with a zero-filled tail after a page-aligned file part: nothing to clear. */
MALFORMED_MUTATION(pages_past_end_then_zeros,
                   malformed_segment(m, 2, 1, MALFORMED_DATA_OFFSET, 0x08040000, 0x2000, 0x4000, 6))
/* The file part starts past the end of the file. */
MALFORMED_MUTATION(offset_past_end_untouched,
                   malformed_segment(m, 2, 1, 0x10000, 0x08040000, 0x1000, 0x1000, 4))
MALFORMED_MUTATION(segment_at_top, malformed_put(m, malformed_phdr(1) + 8, 0xffff0000u, 4))
MALFORMED_MUTATION(segment_past_top, malformed_put(m, malformed_phdr(1) + 8, 0xfffff000u, 4))
MALFORMED_MUTATION(huge_memsz, malformed_put(m, malformed_phdr(1) + 20, 0xf0000000u, 4))
MALFORMED_MUTATION(wrapping_memsz, malformed_put(m, malformed_phdr(1) + 20, 0xfffffff0u, 4))
MALFORMED_MUTATION(segments_out_of_order,
                   malformed_segment(m, 0, 1, MALFORMED_DATA_OFFSET, MALFORMED_DATA_ADDRESS, 0x10, 0x2000, 6);
                   malformed_segment(m, 1, 1, 0, MALFORMED_TEXT_ADDRESS, 0x1000, 0x1000, 5))
MALFORMED_MUTATION(data_over_text, malformed_put(m, malformed_phdr(1) + 8, MALFORMED_TEXT_ADDRESS, 4))
MALFORMED_MUTATION(text_over_data_tail,
                   malformed_segment(m, 2, 1, 0, 0x0804a000, 0x1000, 0x1000, 5))
MALFORMED_MUTATION(same_segment_twice, malformed_segment(m, 2, 1, 0, MALFORMED_TEXT_ADDRESS, 0x1000, 0x1000, 5))
MALFORMED_MUTATION(text_tail_in_read_only, malformed_put(m, malformed_phdr(0) + 16, 0x800, 4);
                   malformed_put(m, malformed_phdr(0) + 20, 0x1000, 4);
                   malformed_put(m, malformed_phdr(1) + 0, 0, 4))
MALFORMED_MUTATION(dyn_at_zero, malformed_put(m, 0x10, 3, 2);
                   malformed_put(m, 0x18, MALFORMED_CODE, 4);
                   malformed_segment(m, 0, 1, 0, 0, 0x1000, 0x1000, 5);
                   malformed_segment(m, 1, 1, MALFORMED_DATA_OFFSET, 0x1000, 0x10, 0x2000, 6))
MALFORMED_MUTATION(interp_length_1, malformed_interpreter(m, "");
                   malformed_put(m, malformed_phdr(2) + 16, 1, 4))
MALFORMED_MUTATION(interp_too_long, malformed_interpreter(m, "x");
                   malformed_put(m, malformed_phdr(2) + 16, 4097, 4))
MALFORMED_MUTATION(interp_past_end, malformed_interpreter(m, "x");
                   malformed_put(m, malformed_phdr(2) + 4, MALFORMED_FILE_SIZE - 2, 4);
                   malformed_put(m, malformed_phdr(2) + 16, 8, 4))
MALFORMED_MUTATION(interp_no_nul, malformed_interpreter(m, "./base");
                   malformed_put(m, malformed_phdr(2) + 16, 6, 4))
MALFORMED_MUTATION(interp_empty, malformed_interpreter(m, "");
                   malformed_put(m, malformed_phdr(2) + 16, 2, 4))
MALFORMED_MUTATION(interp_missing, malformed_interpreter(m, "./no-such-loader"))
MALFORMED_MUTATION(interp_text_file, malformed_interpreter(m, "./text-loader"))
MALFORMED_MUTATION(interp_not_executable, malformed_interpreter(m, "./plain-loader"))
MALFORMED_MUTATION(interp_directory, malformed_interpreter(m, "."))
MALFORMED_MUTATION(interp_short_file, malformed_interpreter(m, "./short-loader"))
MALFORMED_MUTATION(interp_x86_64, malformed_interpreter(m, "./x86-64-loader"))
MALFORMED_MUTATION(interp_bad_headers, malformed_interpreter(m, "./bad-headers-loader"))
MALFORMED_MUTATION(interp_core_type, malformed_interpreter(m, "./core-type-loader"))
MALFORMED_MUTATION(interp_without_load, malformed_interpreter(m, "./no-load-loader"))
MALFORMED_MUTATION(interp_script, malformed_interpreter(m, "./script-loader"))
MALFORMED_MUTATION(interp_nul_inside, malformed_interpreter(m, "./no-such-loader");
                   m->bytes[MALFORMED_INTERP + 2] = 0)
MALFORMED_MUTATION(truncated_to_4, m->size = 4)
MALFORMED_MUTATION(truncated_to_40, m->size = 40)
MALFORMED_MUTATION(truncated_to_52, m->size = 52)
MALFORMED_MUTATION(truncated_in_headers, m->size = 100)
MALFORMED_MUTATION(truncated_before_code, m->size = 0x100)
MALFORMED_MUTATION(truncated_before_data, m->size = MALFORMED_DATA_OFFSET)
MALFORMED_MUTATION(truncated_in_data, m->size = MALFORMED_DATA_OFFSET + 2)

#define MALFORMED_ELF_VARIANT(name_) {#name_, MALFORMED_ELF, malformed_##name_, 0, 0}
#define MALFORMED_SCRIPT_VARIANT(name_, text_) {#name_, MALFORMED_SCRIPT, 0, text_, 0}

/* Files the variants name besides themselves: made first, in the same directory. "base" is
 * the valid program. */
static const struct malformed_variant malformed_helpers[] = {
    {"text-loader", MALFORMED_TEXT, 0, "just some text, long enough to be read as a header...\n", 0},
    {"plain-loader", MALFORMED_TEXT, 0, "\x7f" "ELF", 4},
    {"short-loader", MALFORMED_TEXT, 0, "\x7f" "ELF\x01\x01\x01", 7},
    {"script-loader", MALFORMED_TEXT, 0, "#!./base\n", 0},
};

/* An ELF entry takes its name and its function from one identifier, so a new mutation needs both
   its definition above and a line here. The script lines name interpreters by relative path, which
   is resolved against the current directory, so "base", the helpers and the loader images must be
   there. script_of_script goes through two levels: script-loader is itself a script for ./base. */
static const struct malformed_variant malformed_variants[] = {
    MALFORMED_ELF_VARIANT(valid),
    MALFORMED_ELF_VARIANT(bad_magic),
    MALFORMED_ELF_VARIANT(class_64),
    MALFORMED_ELF_VARIANT(class_none),
    MALFORMED_ELF_VARIANT(big_endian),
    MALFORMED_ELF_VARIANT(version_0),
    MALFORMED_ELF_VARIANT(type_none),
    MALFORMED_ELF_VARIANT(type_rel),
    MALFORMED_ELF_VARIANT(type_core),
    MALFORMED_ELF_VARIANT(type_dyn),
    MALFORMED_ELF_VARIANT(machine_x86_64),
    MALFORMED_ELF_VARIANT(machine_none),
    MALFORMED_ELF_VARIANT(machine_486),
    MALFORMED_ELF_VARIANT(entry_zero),
    MALFORMED_ELF_VARIANT(entry_unmapped),
    MALFORMED_ELF_VARIANT(phoff_zero),
    MALFORMED_ELF_VARIANT(phoff_past_end),
    MALFORMED_ELF_VARIANT(phoff_wrapping),
    MALFORMED_ELF_VARIANT(phoff_cut_by_end),
    MALFORMED_ELF_VARIANT(phentsize_0),
    MALFORMED_ELF_VARIANT(phentsize_31),
    MALFORMED_ELF_VARIANT(phentsize_56),
    MALFORMED_ELF_VARIANT(phnum_0),
    MALFORMED_ELF_VARIANT(phnum_2),
    MALFORMED_ELF_VARIANT(phnum_129),
    MALFORMED_ELF_VARIANT(phnum_65535),
    MALFORMED_ELF_VARIANT(phnum_past_end),
    MALFORMED_ELF_VARIANT(ehsize_0),
    MALFORMED_ELF_VARIANT(section_garbage),
    MALFORMED_ELF_VARIANT(no_load),
    MALFORMED_ELF_VARIANT(text_not_executable),
    MALFORMED_ELF_VARIANT(text_no_access),
    MALFORMED_ELF_VARIANT(processor_flags),
    MALFORMED_ELF_VARIANT(odd_alignment),
    MALFORMED_ELF_VARIANT(filesz_above_memsz),
    MALFORMED_ELF_VARIANT(memsz_zero_filesz_zero),
    MALFORMED_ELF_VARIANT(offset_off_page),
    MALFORMED_ELF_VARIANT(data_offset_past_end),
    MALFORMED_ELF_VARIANT(data_filesz_past_end),
    MALFORMED_ELF_VARIANT(text_filesz_past_end),
    MALFORMED_ELF_VARIANT(pages_past_end_untouched),
    MALFORMED_ELF_VARIANT(pages_past_end_then_zeros),
    MALFORMED_ELF_VARIANT(offset_past_end_untouched),
    MALFORMED_ELF_VARIANT(segment_at_top),
    MALFORMED_ELF_VARIANT(segment_past_top),
    MALFORMED_ELF_VARIANT(huge_memsz),
    MALFORMED_ELF_VARIANT(wrapping_memsz),
    MALFORMED_ELF_VARIANT(segments_out_of_order),
    MALFORMED_ELF_VARIANT(data_over_text),
    MALFORMED_ELF_VARIANT(text_over_data_tail),
    MALFORMED_ELF_VARIANT(same_segment_twice),
    MALFORMED_ELF_VARIANT(text_tail_in_read_only),
    MALFORMED_ELF_VARIANT(dyn_at_zero),
    MALFORMED_ELF_VARIANT(interp_length_1),
    MALFORMED_ELF_VARIANT(interp_too_long),
    MALFORMED_ELF_VARIANT(interp_past_end),
    MALFORMED_ELF_VARIANT(interp_no_nul),
    MALFORMED_ELF_VARIANT(interp_empty),
    MALFORMED_ELF_VARIANT(interp_missing),
    MALFORMED_ELF_VARIANT(interp_text_file),
    MALFORMED_ELF_VARIANT(interp_not_executable),
    MALFORMED_ELF_VARIANT(interp_directory),
    MALFORMED_ELF_VARIANT(interp_short_file),
    MALFORMED_ELF_VARIANT(interp_x86_64),
    MALFORMED_ELF_VARIANT(interp_bad_headers),
    MALFORMED_ELF_VARIANT(interp_core_type),
    MALFORMED_ELF_VARIANT(interp_without_load),
    MALFORMED_ELF_VARIANT(interp_script),
    MALFORMED_ELF_VARIANT(interp_nul_inside),
    MALFORMED_ELF_VARIANT(truncated_to_4),
    MALFORMED_ELF_VARIANT(truncated_to_40),
    MALFORMED_ELF_VARIANT(truncated_to_52),
    MALFORMED_ELF_VARIANT(truncated_in_headers),
    MALFORMED_ELF_VARIANT(truncated_before_code),
    MALFORMED_ELF_VARIANT(truncated_before_data),
    MALFORMED_ELF_VARIANT(truncated_in_data),
    MALFORMED_SCRIPT_VARIANT(script, "#!./base\n"),
    MALFORMED_SCRIPT_VARIANT(script_no_newline, "#!./base"),
    MALFORMED_SCRIPT_VARIANT(script_blanks_around, "#!  \t./base \t \n"),
    MALFORMED_SCRIPT_VARIANT(script_argument, "#!./base -x  y \n"),
    MALFORMED_SCRIPT_VARIANT(script_long_argument,
                             "#!./base aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                             "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                             "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                             "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                             "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n"),
    MALFORMED_SCRIPT_VARIANT(script_long_name,
                             "#!./bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"
                             "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"
                             "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"
                             "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\n"),
    MALFORMED_SCRIPT_VARIANT(script_only_blanks, "#!   \t  \n"),
    MALFORMED_SCRIPT_VARIANT(script_bare, "#!"),
    MALFORMED_SCRIPT_VARIANT(script_missing_interpreter, "#!./no-such-interpreter\n"),
    MALFORMED_SCRIPT_VARIANT(script_of_script, "#!./script-loader\n"),
    MALFORMED_SCRIPT_VARIANT(script_of_malformed, "#!./bad-headers-loader\n"),
};

/* Both counts work only on the arrays themselves, not on pointers to them. Neither includes "base"
   or the images listed in malformed_loaders. */
#define MALFORMED_VARIANT_COUNT (sizeof malformed_variants / sizeof malformed_variants[0])
#define MALFORMED_HELPER_COUNT (sizeof malformed_helpers / sizeof malformed_helpers[0])

/* The interpreter files that are ELF images: "x86-64-loader", "bad-headers-loader",
 * "core-type-loader", "no-load-loader", each a mutation of the base program. */
static void malformed_loader(const char* name, struct malformed_image* m)
{
    /* The changes below are single fields, so the full program has to be in place first. A name
       that matches none of them leaves the valid program, with no error reported. */
    malformed_base(m);
    /* Only the machine number becomes 62 (x86-64); the class byte still says 32-bit. The next two
       branches set a program header size of 40 in place of 32, and the core file type 4. */
    if (strcmp(name, "x86-64-loader") == 0)
        malformed_put(m, 0x12, 62, 2);
    else if (strcmp(name, "bad-headers-loader") == 0)
        malformed_put(m, 0x2a, 40, 2);
    else if (strcmp(name, "core-type-loader") == 0)
        malformed_put(m, 0x10, 4, 2);
    else if (strcmp(name, "no-load-loader") == 0) {
        /* Type 0 marks an entry as unused. The header count stays 3, so the table itself remains
           well formed but has no loadable segment. */
        malformed_put(m, malformed_phdr(0), 0, 4);
        malformed_put(m, malformed_phdr(1), 0, 4);
    }
}

/* These must match the strings compared in malformed_loader and, with "./" before them, the names
   in the interp_ mutations and script_of_malformed. A name added only here would yield a valid
   program. */
static const char* const malformed_loaders[] = {"x86-64-loader", "bad-headers-loader",
                                                 "core-type-loader", "no-load-loader"};

#endif
