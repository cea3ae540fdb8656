/*
 * morvane-hlslc: the build's HLSL compiler.
 *
 * A small command-line driver around vkd3d-shader (linked in statically by
 * tools/deps-shaderc.sh). It compiles one entry point of an HLSL file into
 * Direct3D shader bytecode: DXBC for shader model 4 and 5 profiles, D3D9
 * bytecode for shader model 2 and 3 profiles. It can also print the constant
 * layout recorded in the bytecode, so the build can check that the compiled
 * offsets match the structures the C++ code fills.
 *
 * This file is built on the host, never for Windows: it runs at build time only.
 */

#include <errno.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vkd3d_shader.h>

/* vkd3d's debug channel reads its level from this environment variable. */
const char *const vkd3d_dbg_env_name = "VKD3D_SHADER_DEBUG";

/* Goes to stdout with status 0 for --help, and to stderr with status 2 when the arguments are
   wrong. */
static const char usage_text[] =
    "usage: morvane-hlslc [--reflect] <input.hlsl> <entry> <profile> <output.bin>\n"
    "                     [-D NAME[=VALUE] ...] [-I dir ...]\n"
    "       morvane-hlslc --reflect <bytecode.bin>\n"
    "\n"
    "Compiles the entry point <entry> of <input.hlsl> for <profile> and writes the\n"
    "bytecode to <output.bin>. Profiles *_4_x and *_5_0 give DXBC; *_2_x and *_3_0\n"
    "give D3D9 bytecode. -D defines a macro (VALUE defaults to 1). #include \"...\"\n"
    "searches the including file's folder, then the -I folders in order;\n"
    "#include <...> searches the -I folders, then the input file's folder.\n"
    "Compiler messages go to stderr; the exit status is non-zero on any error.\n"
    "VKD3D_SHADER_DEBUG (none, err, fixme, warn, trace) sets the level of vkd3d's\n"
    "own debug output; it defaults to err.\n"
    "\n"
    "--reflect prints the constant layout of the bytecode on stdout, one item a line:\n"
    "  DXBC:  a line \"cbuffer <name> <size>\" (or \"tbuffer ...\") for each buffer,\n"
    "         followed by \"<variable> <offset> <size>\" for each of its variables\n"
    "         (offsets and sizes in bytes).\n"
    "  D3D9:  a line \"registers <set>\" for each register set in use (bool, int4,\n"
    "         float4, sampler), followed by \"<constant> <register> <count>\" lines.\n";

/* ---------------------------------------------------------------- files */

/* Reads a whole file. Returns false (with errno set) on failure. */
static bool read_file(const char *path, void **data, size_t *size)
{
    size_t capacity = 65536, used = 0, got;
    char *buffer, *grown;
    FILE *f;

    if (!(f = fopen(path, "rb")))
        return false;
    if (!(buffer = malloc(capacity)))
    {
        fclose(f);
        return false;
    }
    for (;;)
    {
        /* The buffer doubles when full, so the size need not be known beforehand. A file of 70000
           bytes fills 65536, grows to 131072, reads the other 4464, and ends on a read of 0. */
        if (used == capacity)
        {
            if (capacity > SIZE_MAX / 2 || !(grown = realloc(buffer, capacity * 2)))
            {
                free(buffer);
                fclose(f);
                /* Set by hand because the overflow test sets no errno and the cleanup calls may
                   change it. */
                errno = ENOMEM;
                return false;
            }
            buffer = grown;
            capacity *= 2;
        }
        got = fread(buffer + used, 1, capacity - used, f);
        used += got;
        if (got == 0)
            break;
    }
    /* fread returns 0 both at the end and on an error, and only ferror tells them apart. An empty
       file succeeds with a size of 0. */
    if (ferror(f))
    {
        free(buffer);
        fclose(f);
        errno = EIO;
        return false;
    }
    /* The buffer now belongs to the caller, who frees it. */
    fclose(f);
    *data = buffer;
    *size = used;
    return true;
}

/* Writes a whole file or leaves none: a partly written output is removed. On failure errno tells
   the caller why. */
static bool write_file(const char *path, const void *data, size_t size)
{
    bool ok;
    FILE *f;

    if (!(f = fopen(path, "wb")))
        return false;
    ok = fwrite(data, 1, size, f) == size;
    /* Buffered data may reach the file only at fclose, so a full disk can first show here. */
    if (fclose(f) != 0)
        ok = false;
    if (!ok)
    {
        /* remove may overwrite errno, which main prints after this returns. */
        int saved = errno;

        remove(path);
        errno = saved;
    }
    return ok;
}

static bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

/* Paths starting with a separator or a drive letter and colon count, on any host. An empty path
   does not, and path[1] is read only after a letter. */
static bool is_absolute(const char *path)
{
    if (is_separator(path[0]))
        return true;
    return ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':';
}

/* The folder part of a path ("." when it has none). */
static char *folder_of(const char *path)
{
    size_t length = strlen(path);
    char *folder;

    /* The first loop drops the file name and the second the separators before it: "a/b//c.hlsl"
       becomes "a/b//", then "a/b". The second stops at length 1 so that "/x" keeps its root "/". */
    while (length > 0 && !is_separator(path[length - 1]))
        --length;
    while (length > 1 && is_separator(path[length - 1]))
        --length;
    if (length == 0)
        return strdup(".");
    if (!(folder = malloc(length + 1)))
        return NULL;
    memcpy(folder, path, length);
    folder[length] = '\0';
    return folder;
}

/* Returns a new string that the caller frees, or NULL when memory runs out. */
static char *join_path(const char *folder, const char *name)
{
    size_t folder_length = strlen(folder), name_length = strlen(name);
    char *path;

    if (!(path = malloc(folder_length + 1 + name_length + 1)))
        return NULL;
    memcpy(path, folder, folder_length);
    path[folder_length] = '/';
    memcpy(path + folder_length + 1, name, name_length + 1);
    return path;
}

/* ------------------------------------------------------------- includes */

struct open_include
{
    /* Text of the include, and also its key: vkd3d passes this same pointer back as parent_data
       and at closing. */
    const void *data;
    /* Allocated by folder_of and freed in close_include. */
    char *folder;
};

/* State handed to the include callbacks through their context pointer. The input folder and the -I
   strings are borrowed from main; the open array is grown here as includes nest. */
struct include_context
{
    const char *input_folder;
    const char **folders;
    size_t folder_count;
    struct open_include *open;
    size_t open_count, open_capacity;
};

/* Finds the folder of the including file by comparing addresses, not contents. The main source is
   never in the list, so it and a null parent fall through to the input file's folder. */
static const char *parent_folder(const struct include_context *context, const char *parent_data)
{
    size_t i;

    for (i = 0; parent_data && i < context->open_count; ++i)
    {
        if (context->open[i].data == parent_data)
            return context->open[i].folder;
    }
    return context->input_folder;
}

/* Loads a file and records it as open. Both out and the record are filled only after every
   allocation has succeeded, so a failed try leaves the search free to go on. */
static bool try_open(struct include_context *context, const char *path, struct vkd3d_shader_code *out)
{
    struct open_include *grown;
    void *data;
    size_t size;
    char *folder;

    /* Any read failure counts as not found here, not just a missing file. */
    if (!read_file(path, &data, &size))
        return false;
    if (!(folder = folder_of(path)))
    {
        free(data);
        return false;
    }
    if (context->open_count == context->open_capacity)
    {
        size_t capacity = context->open_capacity ? context->open_capacity * 2 : 8;

        if (!(grown = realloc(context->open, capacity * sizeof(*grown))))
        {
            free(folder);
            free(data);
            return false;
        }
        context->open = grown;
        context->open_capacity = capacity;
    }
    /* The record and out share one buffer, which close_include frees once. */
    context->open[context->open_count].data = data;
    context->open[context->open_count].folder = folder;
    ++context->open_count;
    out->code = data;
    out->size = size;
    return true;
}

static bool try_folder(struct include_context *context, const char *folder, const char *filename,
        struct vkd3d_shader_code *out)
{
    char *path;
    bool found;

    if (!(path = join_path(folder, filename)))
        return false;
    found = try_open(context, path, out);
    free(path);
    return found;
}

/* Callback that vkd3d runs for each #include; the first file that can be read wins. The quoted
   form starts from the including file's folder, while the angle form tries the input file's folder
   last. */
static int open_include(const char *filename, bool local, const char *parent_data,
        void *context_pointer, struct vkd3d_shader_code *out)
{
    struct include_context *context = context_pointer;
    size_t i;

    /* An absolute name is tried as it stands, with no search through the folders. */
    if (is_absolute(filename))
        return try_open(context, filename, out) ? VKD3D_OK : VKD3D_ERROR_NOT_FOUND;

    if (local && try_folder(context, parent_folder(context, parent_data), filename, out))
        return VKD3D_OK;
    for (i = 0; i < context->folder_count; ++i)
    {
        if (try_folder(context, context->folders[i], filename, out))
            return VKD3D_OK;
    }
    if (!local && try_folder(context, context->input_folder, filename, out))
        return VKD3D_OK;
    return VKD3D_ERROR_NOT_FOUND;
}

/* Counterpart of open_include. The record has to go along with the text: a later include could be
   allocated at the same address and would then match the old folder. */
static void close_include(const struct vkd3d_shader_code *code, void *context_pointer)
{
    struct include_context *context = context_pointer;
    size_t i;

    for (i = 0; i < context->open_count; ++i)
    {
        if (context->open[i].data == code->code)
        {
            free(context->open[i].folder);
            /* The last record fills the gap, since the order of the list does not matter. */
            context->open[i] = context->open[--context->open_count];
            break;
        }
    }
    free((void *)code->code);
}

/* ----------------------------------------------------------- reflection */

/* Bounds-checked reads from a block of bytes that came from a file. */
struct bytes
{
    const uint8_t *data;
    size_t size;
};

static bool get_u32(struct bytes b, uint64_t offset, uint32_t *value)
{
    /* Subtracting after the first test avoids an overflow in offset + 4. In a block of 10 bytes,
       offset 6 is accepted and offset 7 is refused. The value is then built byte by byte as
       little-endian, whatever the host's order or alignment. */
    if (offset > b.size || b.size - offset < 4)
        return false;
    *value = (uint32_t)b.data[offset] | (uint32_t)b.data[offset + 1] << 8
            | (uint32_t)b.data[offset + 2] << 16 | (uint32_t)b.data[offset + 3] << 24;
    return true;
}

/* A NUL-terminated string lying wholly inside the block, or NULL. */
static const char *get_string(struct bytes b, uint64_t offset)
{
    if (offset >= b.size || !memchr(b.data + offset, '\0', b.size - offset))
        return NULL;
    return (const char *)b.data + offset;
}

/* Returns false so that a reader can report and fail in one return statement. */
static bool corrupt(const char *what)
{
    fprintf(stderr, "morvane-hlslc: malformed bytecode: %s\n", what);
    return false;
}

/* Prints the buffers and variables of an RDEF chunk, whose offsets count from the start of its
   payload. Lines printed before a malformed entry stay on stdout, so the output counts only when
   the exit status is 0. */
static bool reflect_rdef(struct bytes rdef)
{
    uint32_t buffer_count, buffer_offset, version, variable_desc_size = 24, i, j;

    if (!get_u32(rdef, 0, &buffer_count) || !get_u32(rdef, 4, &buffer_offset) || !get_u32(rdef, 16, &version))
        return corrupt("RDEF header");
    /* The second byte of the version word is the major version: 0x0500 gives 5. From there on the
       chunk stores the size of a variable record itself; before that it is 24 bytes. */
    if (((version >> 8) & 0xff) >= 5)
    {
        if (!get_u32(rdef, 44, &variable_desc_size) || variable_desc_size < 24)
            return corrupt("RDEF 5.x header");
    }

    for (i = 0; i < buffer_count; ++i)
    {
        /* Buffer records are 24 bytes each, so with a table at 60 the third is at 108. The sum is
           64-bit so that it cannot wrap past the bounds check. */
        uint64_t desc = (uint64_t)buffer_offset + (uint64_t)i * 24;
        uint32_t name_offset, variable_count, variable_offset, size, type;
        const char *name;

        if (!get_u32(rdef, desc, &name_offset) || !get_u32(rdef, desc + 4, &variable_count)
                || !get_u32(rdef, desc + 8, &variable_offset) || !get_u32(rdef, desc + 12, &size)
                || !get_u32(rdef, desc + 20, &type))
            return corrupt("constant buffer entry");
        if (!(name = get_string(rdef, name_offset)))
            return corrupt("constant buffer name");
        printf("%s %s %u\n", type == 0 ? "cbuffer" : type == 1 ? "tbuffer" : "buffer", name, size);

        for (j = 0; j < variable_count; ++j)
        {
            /* Steps by the stride found above, because 5.x records carry more fields after those
               read here. */
            uint64_t variable = (uint64_t)variable_offset + (uint64_t)j * variable_desc_size;
            uint32_t variable_name_offset, offset, variable_size;
            const char *variable_name;

            if (!get_u32(rdef, variable, &variable_name_offset) || !get_u32(rdef, variable + 4, &offset)
                    || !get_u32(rdef, variable + 8, &variable_size))
                return corrupt("variable entry");
            if (!(variable_name = get_string(rdef, variable_name_offset)))
                return corrupt("variable name");
            printf("%s %u %u\n", variable_name, offset, variable_size);
        }
    }
    return true;
}

/* Walks the chunk table of a DXBC container, which starts at byte 32, right after the chunk count,
   and hands the first RDEF chunk to reflect_rdef. */
static bool reflect_dxbc(struct bytes file)
{
    uint32_t total_size, chunk_count, i;

    if (!get_u32(file, 24, &total_size) || !get_u32(file, 28, &chunk_count))
        return corrupt("DXBC header");
    /* Bytes after the declared end are ignored. A declared size larger than the file leaves the
       real size in force. */
    if (total_size < file.size)
        file.size = total_size;

    for (i = 0; i < chunk_count; ++i)
    {
        uint32_t chunk_offset, chunk_size;

        /* The tests must run in this order, as each needs the value before it. A chunk at 52 with
           100 bytes of payload needs a file of 160 bytes; passing this also covers the tag
           comparison and the payload below. */
        if (!get_u32(file, 32 + (uint64_t)i * 4, &chunk_offset)
                || !get_u32(file, (uint64_t)chunk_offset + 4, &chunk_size)
                || (uint64_t)chunk_offset + 8 + chunk_size > file.size)
            return corrupt("DXBC chunk table");
        if (!memcmp(file.data + chunk_offset, "RDEF", 4))
        {
            /* The payload follows the 4-byte tag and the 4-byte size. */
            struct bytes rdef = {file.data + chunk_offset + 8, chunk_size};

            return reflect_rdef(rdef);
        }
    }
    /* Bytecode without an RDEF chunk is accepted and prints nothing. */
    return true;
}

static bool reflect_ctab(struct bytes ctab)
{
    static const char *const set_names[] = {"bool", "int4", "float4", "sampler"};
    uint32_t constant_count, info_offset, set, i;

    if (!get_u32(ctab, 12, &constant_count) || !get_u32(ctab, 16, &info_offset))
        return corrupt("CTAB header");

    /* One pass over the table for each register set groups the output by set, whatever the order
       in the file. Entries with a set number of 4 or more match no pass and are not printed. */
    for (set = 0; set < 4; ++set)
    {
        bool header_printed = false;

        for (i = 0; i < constant_count; ++i)
        {
            uint64_t info = (uint64_t)info_offset + (uint64_t)i * 20;
            uint32_t name_offset, set_and_register, count;
            const char *name;

            if (!get_u32(ctab, info, &name_offset) || !get_u32(ctab, info + 4, &set_and_register)
                    || !get_u32(ctab, info + 8, &count))
                return corrupt("CTAB constant entry");
            /* The low half is the set and the high half the first register: 0x00050002 means
               float4, register 5. */
            if ((set_and_register & 0xffff) != set)
                continue;
            if (!(name = get_string(ctab, name_offset)))
                return corrupt("CTAB constant name");
            /* The heading waits for the first match, so a set without constants prints none. */
            if (!header_printed)
            {
                printf("registers %s\n", set_names[set]);
                header_printed = true;
            }
            printf("%s %u %u\n", name, set_and_register >> 16, count & 0xffff);
        }
    }
    return true;
}

static bool reflect_d3dbc(struct bytes file)
{
    /* Skips the version token that reflect has already checked. */
    uint64_t position = 4;
    uint32_t token;

    /* The constant table is a comment block ahead of the first instruction. */
    while (get_u32(file, position, &token) && (token & 0xffff) == 0xfffe)
    {
        /* Bits 16 to 30 hold the comment's length in 4-byte words: 0x0020fffe is 32 words, or 128
           bytes. */
        uint64_t length = (uint64_t)((token >> 16) & 0x7fff) * 4;

        position += 4;
        /* The subtraction cannot wrap, because get_u32 has just read the 4 bytes before position. */
        if (length > file.size - position)
            return corrupt("comment block");
        if (length >= 4 && !memcmp(file.data + position, "CTAB", 4))
        {
            /* Offsets in the table count from after the tag, so the tag is cut off. The length
               test above keeps length - 4 from wrapping. */
            struct bytes ctab = {file.data + position + 4, (size_t)(length - 4)};

            return reflect_ctab(ctab);
        }
        position += length;
    }
    /* Having no constant table is no error; nothing is printed. */
    return true;
}

static bool reflect(const void *data, size_t size)
{
    struct bytes file = {data, size};
    uint32_t version;

    /* The fields read from the DXBC header end at byte 32, so a shorter block is not taken for a
       container. */
    if (size >= 32 && !memcmp(data, "DXBC", 4))
        return reflect_dxbc(file);
    /* D3D9 bytecode opens with a version token whose high half is 0xfffe for vertex shaders and
       0xffff for pixel shaders. */
    if (get_u32(file, 0, &version) && ((version >> 16) == 0xfffe || (version >> 16) == 0xffff))
        return reflect_d3dbc(file);
    return corrupt("neither DXBC nor D3D9 bytecode");
}

/* ----------------------------------------------------------- compiling */

static bool profile_target(const char *profile, enum vkd3d_shader_target_type *target)
{
    const char *underscore = strchr(profile, '_');

    /* A stage name must stand before the underscore, and effect profiles such as fx_2_0 are
       refused. */
    if (!underscore || underscore == profile || !strncmp(profile, "fx", 2))
        return false;
    /* Only the first digit picks the format: ps_3_0 gives D3D9 bytecode and ps_5_0 gives DXBC. The
       rest of the profile is left to vkd3d to judge. */
    switch (underscore[1])
    {
        case '2':
        case '3':
            *target = VKD3D_SHADER_TARGET_D3D_BYTECODE;
            return true;
        case '4':
        case '5':
            *target = VKD3D_SHADER_TARGET_DXBC_TPF;
            return true;
        default:
            return false;
    }
}

/* A value already in the environment wins over the default. */
static bool set_env_default(const char *name, const char *value)
{
    if (getenv(name))
        return true;
#ifdef _WIN32
    return _putenv_s(name, value) == 0;
#else
    return setenv(name, value, 0) == 0;
#endif
}

int main(int argc, char **argv)
{
    const char *positional[4], *input, *entry, *profile, *output;
    struct vkd3d_shader_compile_option options[1];
    /* The structures and pointers start out zero or null because the cleanup at done can be
       reached before they are filled. */
    struct include_context includes = {0};
    struct vkd3d_shader_hlsl_source_info hlsl_info = {0};
    struct vkd3d_shader_preprocess_info preprocess_info = {0};
    struct vkd3d_shader_compile_info info = {0};
    struct vkd3d_shader_macro *macros = NULL;
    struct vkd3d_shader_code bytecode = {0};
    enum vkd3d_shader_target_type target;
    size_t positional_count = 0, macro_count = 0, source_size = 0, i;
    char *messages = NULL, *input_folder = NULL;
    bool want_reflect = false;
    void *source = NULL;
    /* Starts as failure, so a jump to done without setting it reports 1. Wrong usage sets 2. */
    int status = 1, result;

    /* Has to come before the calls into vkd3d, which takes its debug level from the environment. */
    set_env_default(vkd3d_dbg_env_name, "err");

    /* argc entries are enough for both arrays, since each -D or -I uses up at least one argument. */
    if (!(macros = calloc((size_t)argc, sizeof(*macros)))
            || !(includes.folders = calloc((size_t)argc, sizeof(*includes.folders))))
    {
        fprintf(stderr, "morvane-hlslc: out of memory\n");
        goto done;
    }

    for (i = 1; i < (size_t)argc; ++i)
    {
        const char *arg = argv[i], *value;

        if (!strcmp(arg, "-h") || !strcmp(arg, "--help"))
        {
            fputs(usage_text, stdout);
            status = 0;
            goto done;
        }
        if (!strcmp(arg, "--reflect"))
        {
            want_reflect = true;
        }
        else if (!strncmp(arg, "-D", 2) || !strncmp(arg, "-I", 2))
        {
            /* Accepts both -DNAME and -D NAME; the second form also consumes the next argument. */
            value = arg[2] ? arg + 2 : (i + 1 < (size_t)argc ? argv[++i] : NULL);
            if (!value || !*value)
            {
                fprintf(stderr, "morvane-hlslc: %s needs a value\n%s", arg, usage_text);
                status = 2;
                goto done;
            }
            if (arg[1] == 'I')
            {
                includes.folders[includes.folder_count++] = value;
            }
            else
            {
                /* Copied because the '=' is overwritten to split it. "SIZE=4" becomes the name
                   "SIZE" with a value pointing at "4" in the same block; a bare "SIZE" gets "1". */
                char *name = strdup(value), *equals;

                if (!name)
                {
                    fprintf(stderr, "morvane-hlslc: out of memory\n");
                    goto done;
                }
                if ((equals = strchr(name, '=')))
                    *equals = '\0';
                macros[macro_count].name = name;
                macros[macro_count].value = equals ? equals + 1 : "1";
                ++macro_count;
            }
        }
        else if (arg[0] == '-' && arg[1])
        {
            fprintf(stderr, "morvane-hlslc: unknown option %s\n%s", arg, usage_text);
            status = 2;
            goto done;
        }
        else if (positional_count < 4)
        {
            /* A lone "-" also ends up here, as an ordinary file name. */
            positional[positional_count++] = arg;
        }
        else
        {
            fprintf(stderr, "morvane-hlslc: too many arguments\n%s", usage_text);
            status = 2;
            goto done;
        }
    }

    /* Reflection of an existing file takes no macros or folders. With those present the call falls
       through to the count check and gets the usage text. */
    if (want_reflect && positional_count == 1 && !macro_count && !includes.folder_count)
    {
        if (!read_file(positional[0], &source, &source_size))
        {
            fprintf(stderr, "morvane-hlslc: cannot read %s: %s\n", positional[0], strerror(errno));
            goto done;
        }
        status = reflect(source, source_size) ? 0 : 1;
        goto done;
    }
    if (positional_count != 4)
    {
        fputs(usage_text, stderr);
        status = 2;
        goto done;
    }
    input = positional[0];
    entry = positional[1];
    profile = positional[2];
    output = positional[3];

    if (!profile_target(profile, &target))
    {
        fprintf(stderr, "morvane-hlslc: unsupported profile %s (use a *_2_x, *_3_0, *_4_x or *_5_0 profile)\n",
                profile);
        status = 2;
        goto done;
    }
    if (!read_file(input, &source, &source_size))
    {
        fprintf(stderr, "morvane-hlslc: cannot read %s: %s\n", input, strerror(errno));
        goto done;
    }
    if (!(input_folder = folder_of(input)))
    {
        fprintf(stderr, "morvane-hlslc: out of memory\n");
        goto done;
    }
    includes.input_folder = input_folder;

    preprocess_info.type = VKD3D_SHADER_STRUCTURE_TYPE_PREPROCESS_INFO;
    preprocess_info.macros = macros;
    preprocess_info.macro_count = (unsigned int)macro_count;
    preprocess_info.pfn_open_include = open_include;
    preprocess_info.pfn_close_include = close_include;
    preprocess_info.include_context = &includes;

    hlsl_info.type = VKD3D_SHADER_STRUCTURE_TYPE_HLSL_SOURCE_INFO;
    /* vkd3d finds the extra structures by following next: info leads to hlsl_info, which leads to
       preprocess_info with the macros and include callbacks. */
    hlsl_info.next = &preprocess_info;
    hlsl_info.entry_point = entry;
    hlsl_info.profile = profile;

    /* Tells vkd3d which version of its API this caller was written for. */
    options[0].name = VKD3D_SHADER_COMPILE_OPTION_API_VERSION;
    options[0].value = VKD3D_SHADER_API_VERSION_1_14;

    info.type = VKD3D_SHADER_STRUCTURE_TYPE_COMPILE_INFO;
    info.next = &hlsl_info;
    info.source.code = source;
    info.source.size = source_size;
    info.source_type = VKD3D_SHADER_SOURCE_HLSL;
    info.target_type = target;
    info.options = options;
    info.option_count = 1;
    info.log_level = VKD3D_SHADER_LOG_WARNING;
    info.source_name = input;

    result = vkd3d_shader_compile(&info, &bytecode, &messages);
    /* Messages are printed before the result is looked at, so warnings from a successful compile
       show too. */
    if (messages && *messages)
        fputs(messages, stderr);
    vkd3d_shader_free_messages(messages);

    if (result < 0)
    {
        fprintf(stderr, "morvane-hlslc: %s: compiling %s for %s failed (vkd3d result %d)\n",
                input, entry, profile, result);
        /* A stale output must not pass for the result of this run. */
        remove(output);
        goto done;
    }
    if (!write_file(output, bytecode.code, bytecode.size))
    {
        fprintf(stderr, "morvane-hlslc: cannot write %s: %s\n", output, strerror(errno));
        goto done;
    }
    /* Reads as (!want_reflect || reflect(...)) ? 0 : 1. If reflection fails the status is 1,
       though the output file is already written and stays. */
    status = !want_reflect || reflect(bytecode.code, bytecode.size) ? 0 : 1;

done:
    /* vkd3d allocated the bytecode, so its own function frees it. */
    vkd3d_shader_free_shader_code(&bytecode);
    /* A macro's value is either part of the name's block or a literal, so only the name is freed. */
    for (i = 0; i < macro_count; ++i)
        free((void *)macros[i].name);
    free(macros);
    free(includes.folders);
    /* Frees just the array; the text and folder of an include are released in close_include. */
    free(includes.open);
    free(input_folder);
    free(source);
    return status;
}
