// The compile-time message catalogue: code|Indonesian|English, one entry
// per code. Codes that only occur at run time are here too, unused.
#include "diag/diagnostics.h"

#include "frontend/libraries.h"

namespace mivo {

namespace {

// Error 114 lists the shipped libraries, from their registry.
const std::string& libraryNotFoundEntry() {
    // The list is pasted into both halves as literal text, which leaves %s as the placeholder for
    // the requested name. translateMessage uses the English half as a pattern, so a message raised
    // with code 114 must carry the same list, character for character, or its sentence stays
    // English. With a list reading "A, B", the message "library x not found (available: A, B)"
    // yields x and becomes "library x tidak ditemukan (yang ada: A, B)". A bar inside the list
    // would move the split between the languages, and a %s, %d or %c in it would count as one more
    // placeholder.
    static const std::string entry = "114|library %s tidak ditemukan (yang ada: " + shippedLibraryList() +
                                     ")|library %s not found (available: " + shippedLibraryList() + ")";
    // The catalogue keeps a string_view of this string, not a copy, so the string has to outlive
    // the vector. Being a function-local static it is built once, on the first call, and keeps its
    // address from then on. Returning a temporary std::string by value here would leave the view
    // in the catalogue dangling.
    return entry;
}

}  // namespace

// formatError hands this table to lookupMessage, which takes the first entry whose text starts
// with the code and a bar, so a second entry for a code would never be reached and the order of
// entries is free. The next bar ends the Indonesian half and the rest is English, so the
// Indonesian half must not contain a bar. The English half has to match the wording passed to
// Diagnostics::error exactly: when a message is reworded there but not here, Indonesian users get
// the English sentence.
const std::vector<std::string_view>& compileCatalogue() {
    // Values move from English to Indonesian by position, not by name or kind, so both halves need
    // their placeholders in the same order. For code 26, "index 5 is outside the list (the list
    // has 3 items)" gives 5 and 3, and the result is "index 5 di luar list (isi list ada 3)". A
    // value shown twice, as in codes 3 and 28, is two placeholders and is read twice from the
    // message. Entries without placeholders, such as 24, skip the match: their Indonesian text is
    // returned whatever the message says. Two placeholders need some literal text between them, or
    // the first would come out empty.
    static const std::vector<std::string_view> entries = {
        "3|variabel %s belum dibuat (kalau maksudnya teks, pakai tanda kutip: \"%s\")|variable %s has not been created (if you meant text, use quotes: \"%s\")",
        "5|%s di-lock, nilainya tidak bisa diubah|%s is locked, its value cannot be changed",
        "6|%s butuh %d argumen, tapi diberi %d|%s needs %d arguments, but got %d",
        "10|ffi: file %s tidak ditemukan|ffi: file %s not found",
        "20|ffi: fungsi %s tidak ada di %s|ffi: function %s is not in %s",
        "23|operator %c butuh angka|operator %c needs numbers",
        "24|tidak bisa dibagi dengan nol|cannot divide by zero",
        "25|index harus angka|index must be a number",
        "26|index %d di luar list (isi list ada %d)|index %d is outside the list (the list has %d items)",
        "27|%s tidak punya field %s|%s has no field %s",
        "28|key \"%s\" tidak ada di map (cek dulu dengan contains(map, \"%s\"))|key \"%s\" is not in the map (check first with contains(map, \"%s\"))",
        "29|index %d di luar teks (panjang teks %d)|index %d is outside the text (text length is %d)",
        "30|%s tidak bisa diberi index [ ]|%s cannot be indexed with [ ]",
        "31|tanda kutip \" belum ditutup|quote \" is not closed",
        "33|kurang tanda }|missing }",
        "34|kurang tanda )|missing )",
        "35|kurang tanda ]|missing ]",
        "37|kurang tanda ) setelah argumen %s|missing ) after the arguments of %s",
        "39|tidak dimengerti: %s|not understood: %s",
        "41|tanda - butuh angka|- needs a number",
        "42|%s(): \"%s\" bukan angka|%s(): \"%s\" is not a number",
        "43|argumen pertama %s harus list|the first argument of %s must be a list",
        "44|%s: isinya di-lock, tidak bisa diubah|%s: its contents are locked and cannot be changed",
        "46|takeLast: list sudah kosong|takeLast: the list is already empty",
        "47|%s butuh map: %s({\"a\": 1})|%s needs a map: %s({\"a\": 1})",
        "48|range butuh 1 sampai 3 argumen: range(akhir), range(awal, akhir), range(awal, akhir, langkah)|range needs 1 to 3 arguments: range(end), range(start, end), range(start, end, step)",
        "49|range: langkah tidak boleh 0|range: step cannot be 0",
        "51|sqrt: tidak bisa akar dari angka negatif|sqrt: cannot take the square root of a negative number",
        "52|round butuh 1 atau 2 argumen: round(angka) atau round(angka, digit)|round needs 1 or 2 arguments: round(number) or round(number, digits)",
        "54|split butuh 1 atau 2 argumen: split(teks, pemisah)|split needs 1 or 2 arguments: split(text, separator)",
        "55|join butuh 1 atau 2 argumen: join(list, pemisah)|join needs 1 or 2 arguments: join(list, separator)",
        "56|replace: teks yang dicari tidak boleh kosong|replace: the text to find cannot be empty",
        "57|substr butuh 2 atau 3 argumen: substr(teks, mulai, panjang)|substr needs 2 or 3 arguments: substr(text, start, length)",
        "58|slice butuh 2 atau 3 argumen: slice(list, awal, akhir)|slice needs 2 or 3 arguments: slice(list, start, end)",
        "59|exit butuh 0 atau 1 argumen: exit() atau exit(kode)|exit needs 0 or 1 arguments: exit() or exit(code)",
        "60|%s() butuh library keyboard, tambahkan di atas: lib mvo_keyboard|%s() needs the keyboard library, add at the top: lib mvo_keyboard",
        "61|%s() butuh library window, tambahkan di atas: lib mvo_window|%s() needs the window library, add at the top: lib mvo_window",
        "62|%s() butuh library suara, tambahkan di atas: lib mvo_sound|%s() needs the sound library, add at the top: lib mvo_sound",
        "63|%s() butuh library JSON, tambahkan di atas: lib mvo_json|%s() needs the JSON library, add at the top: lib mvo_json",
        "64|%s() butuh library console, tambahkan di atas: lib mvo_console|%s() needs the console library, add at the top: lib mvo_console",
        "65|%s() butuh library random, tambahkan di atas: lib mvo_rand|%s() needs the random library, add at the top: lib mvo_rand",
        "66|%s() butuh library file, tambahkan di atas: lib mvo_crudfile|%s() needs the file library, add at the top: lib mvo_crudfile",
        "67|%s butuh %d nilai (%d field), tapi diberi %d|%s needs %d values (%d fields), but got %d",
        "70|fungsi %s tidak ditemukan|function %s not found",
        "71|%s hanya boleh di dalam loop|%s is only allowed inside a loop",
        "72|fungsi %s butuh %d argumen, tapi diberi %d|function %s needs %d arguments, but got %d",
        "73|fungsi %s butuh %d sampai %d argumen, tapi diberi %d|function %s needs %d to %d arguments, but got %d",
        "81|%s di-lock, isinya tidak bisa diubah|%s is locked, its contents cannot be changed",
        "84|tipe %s tidak dikenal, pakai: int, float, double, bool, string, list, map, json|unknown type %s, use: int, float, double, bool, string, list, map, json",
        "96|lock butuh nilai: lock %s = nilai|lock needs a value: lock %s = value",
        "97|variabel %s sudah ada; lock hanya untuk membuat variabel baru|variable %s already exists; lock is only for creating new variables",
        "99|for butuh list, teks, atau map; untuk angka pakai range(), contoh: for i in range(10)|for needs a list, text, or map; for numbers use range(), example: for i in range(10)",
        "100|try harus diikuti catch dengan indent yang sama|try must be followed by catch at the same indent",
        "104|di dalam options hanya boleh option atau else|only option or else is allowed inside options",
        "108|return hanya boleh di dalam fungsi|return is only allowed inside a function",
        "109|catch harus berada tepat setelah blok try|catch must come right after a try block",
        "110|option harus berada di dalam blok options|option must be inside an options block",
        "112|perintah ini butuh library window, tambahkan di atas: lib mvo_window|this command needs the window library, add at the top: lib mvo_window",
        "113|perintah tidak dikenal: %s|unknown command: %s",
        libraryNotFoundEntry(),
        "118|fungsi %s sudah ada (di %s:%d)|function %s already exists (at %s:%d)",
        "119|fungsi maksimal punya 8 parameter|a function can have at most 8 parameters",
        "121|parameter %s harus ditulis sebelum parameter yang punya nilai bawaan|parameter %s must come before parameters that have default values",
        "126|nama %s sudah dipakai fungsi|name %s is already used by a function",
        "134|%s: file %s tidak ditemukan atau tidak bisa dibuka|%s: file %s not found or cannot be opened",
        "135|%s: file %s tidak bisa ditulis|%s: file %s cannot be written",
        "152|choice: list masih kosong|choice: the list is empty",
        "199|gambar %s tidak ditemukan atau formatnya tidak didukung (pakai PNG, JPG, atau BMP)|image %s not found or its format is not supported (use PNG, JPG, or BMP)",
        "220|file tidak ditemukan: %s|file not found: %s",
        "228|isi %s bertipe %s, tidak bisa diisi %s|%s holds %s values, it cannot hold %s",
        "229|%s bertipe int, tidak bisa diisi angka desimal; pakai int(...) untuk membulatkan ke bawah|%s has type int, it cannot hold a decimal number; use int(...) to round down",
        "230|%s berisi %s, tidak bisa diisi %s berisi %s|%s holds %s, it cannot be set to a %s of %s",
        "231|%s bertipe %s, tidak bisa diisi %s|%s has type %s, it cannot hold %s",
        "233|isi list harus satu jenis, tapi ada %s dan %s|list items must all be one type, but found %s and %s",
        "234|jenis isi %s tidak dikenal, pakai: int, float, double, bool, string, list, map, json|unknown item type %s, use: int, float, double, bool, string, list, map, json",
        "240|parameter %s fungsi %s bertipe %s, tidak bisa diisi %s|parameter %s of function %s has type %s, it cannot hold %s",
        "241|fungsi %s harus mengembalikan %s, tapi tidak ada return|function %s must return %s, but there is no return",
        "243|fungsi %s harus mengembalikan %s, bukan %s|function %s must return %s, not %s",
        "254|%s punya %d field, tapi diberi %d nilai|%s has %d fields, but got %d values",
        "256|field %s di type %s bertipe %s, tidak bisa diisi %s|field %s in type %s has type %s, it cannot hold %s",
        "257|type %s tidak punya method %s|type %s has no method %s",
        "258|nilai %s kosong: field %s tidak bisa dibaca|empty %s value: field %s cannot be read",
        "259|nilai %s kosong: field %s tidak bisa diisi|empty %s value: field %s cannot be set",
        "260|variabel %s belum punya nilai: baris be-nya belum dijalankan|variable %s has no value yet: its be line has not run",
        "261|stack meluap: rekursi terlalu dalam|stack overflow",
        "262|type %s sudah ada|type %s already exists",
        "270|field %s sudah ada|field %s already exists",
        "273|operator %c butuh angka, tapi dapat teks; ubah dulu pakai int(...) atau float(...)|operator %c needs numbers, but got text; convert it first with int(...) or float(...)",
        "274|operator %c butuh angka, tapi dapat %s|operator %c needs numbers, but got %s",
        "275|tidak bisa membandingkan %s dengan %s; ubah dulu pakai int(...), float(...), atau str(...)|cannot compare %s with %s; convert first with int(...), float(...), or str(...)",
        "292|%s() butuh library HTTP, tambahkan di atas: lib mvo_http|%s() needs the HTTP library, add at the top: lib mvo_http",
        "299|%s() butuh library 3D, tambahkan di atas: lib mvo_3d|%s() needs the 3D library, add at the top: lib mvo_3d",
        "319|listFiles: folder %s tidak ditemukan|listFiles: folder %s not found",
        "321|replaceInFile: teks yang dicari tidak boleh kosong|replaceInFile: the text to find cannot be empty",
        "343|%s sudah dipakai sebagai %s di baris %d, tidak bisa diisi %s|%s is already used as %s on line %d, it cannot hold %s",
        "350|%s() tidak bisa dipakai pada %s|%s() cannot be used on %s",
        "351|%s() tidak ditemukan. Mungkin coba pakai lib %s|%s() was not found. Maybe try using lib %s",
        "352|operator %s butuh bilangan bulat, tapi diberi %s dan %s|operator %s needs integers, but got %s and %s",
        "360|pow: bilangan bulat dengan pangkat negatif menghasilkan pecahan, pakai basis desimal, misalnya pow(2.0, -1)|pow: a whole-number base with a negative exponent gives a fraction, use a decimal base, for example pow(2.0, -1)",
        "361|pow: hasilnya terlalu besar untuk bilangan bulat, pakai basis desimal, misalnya pow(2.0, 70)|pow: the result is too large for a whole number, use a decimal base, for example pow(2.0, 70)",
        "362|%s(): \"%s\" terlalu besar untuk bilangan bulat|%s(): \"%s\" is too large for a whole number",
        "363|%s(): %s tidak bisa diubah menjadi bilangan bulat|%s(): cannot convert %s to a whole number",
        "364|%s(): %s di luar jangkauan bilangan bulat|%s(): %s is outside the range of whole numbers",
        "365|for hanya memakai satu nama sebelum in: for x in list, atau for i in range(len(list)) untuk posisinya|for takes one name before in: for x in list, or for i in range(len(list)) for the positions",
        "366|variabel %s belum dibuat: metode membaca field record-nya sebagai own.%s|variable %s has not been created: a method reads its record's field as own.%s",
    };
    // Every caller shares this one vector. Its views stay valid because string literals and the
    // string behind entry 114 both have static storage; an entry composed at run time needs the
    // same kind of lasting storage, since the vector owns no characters.
    return entries;
}

}  // namespace mivo
