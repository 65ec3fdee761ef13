// Short names of networks and the display city derived from their area.
#include "catalog/network.hpp"

#include <gtest/gtest.h>

namespace korvane::catalog {
namespace {

struct ShortCase {
    std::string_view title;
    std::string_view want;
};

constexpr ShortCase kShortCases[] = {
    {"Réseau TBM", "TBM"},
    {"Réseau urbain et périurbain Lignes", "Lignes"},
    {"Mobilités", "Mobilités"},
    {"Réseau urbain et scolaire Ceciloa", "Ceciloa"},
    {"Réseau urbain et interurbain Astuce", "Astuce"},
    {"Réseau urbain et TAD zonal Tic", "Tic"},
    {"Réseau interurbain et TAD zonal Lio", "Lio"},
    {"Réseau urbain Möbius", "Möbius"},
    {"Réseau interurbain Rémi", "Rémi"},
    {"Réseau scolaire Brevan", "Brevan"},
    {"Réseau urbain et", "et"},
    {"Réseau ", ""},
    {"Réseau urbain ", ""},
    {"Réseau", "Réseau"},
    {"réseau TBM", "réseau TBM"},
    {"Réseau  TBM ", " TBM "},
    {"RÉSEAU TBM", "RÉSEAU TBM"},
    {"", ""},
};

TEST(CatalogNetwork, ShortNameDropsTheFirstKindPrefix) {
    for (const ShortCase& c : kShortCases) {
        SCOPED_TRACE(c.title);
        Network n;
        n.title = std::string(c.title);
        EXPECT_EQ(n.short_name(), c.want);
        EXPECT_EQ(short_name_of(c.title), c.want);
    }
}

struct CityCase {
    std::string_view area;
    std::string_view type;
    std::string_view short_name;
    std::string_view want;
};

constexpr CityCase kCityCases[] = {
    // Area names as published.
    {"Bordeaux Métropole", "epci", "TBM", "Bordeaux"},
    {"Communauté d'agglomération du Grand Angoulême", "epci", "Möbius", "Grand Angoulême"},
    {"Métropole Nice Côte d'Azur", "epci", "Lignes d'Azur", "Nice Côte d'Azur"},
    {"Montpellier Méditerranée Métropole", "epci", "TaM", "Montpellier Méditerranée"},
    {"CARENE Saint-Nazaire Agglo", "epci", "STRAN", "Saint-Nazaire"},
    {"«Le Grand Chalon» - Agglomération", "epci", "Zoom", "Le Grand Chalon"},
    {"Métropole", "epci", "X", "Métropole"},
    // Prefixes: case-insensitive, one per pass, repeated until stable, leading space trimmed.
    {"Communauté d'Agglomération de La Rochelle", "epci", "Yélo", "Rochelle"},
    {"COMMUNAUTÉ URBAINE DE DUNKERQUE", "epci", "DK", "DUNKERQUE"},
    {"communauté urbaine de dunkerque", "epci", "DK", "Dunkerque"},
    {"Communauté de communes du Pays de Lunel", "epci", "X", "Pays de Lunel"},
    {"Communauté d'agglo du Pays de Grasse", "epci", "X", "Pays de Grasse"},
    {"CA du Grand Besançon", "epci", "X", "Grand Besançon"},
    {"CC des Sorgues du Comtat", "epci", "X", "Sorgues du Comtat"},
    {"CU d'Arras", "epci", "X", "Arras"},
    {"Agglomération   Sud", "epci", "X", "Sud"},
    {"Agglo d’Annecy", "epci", "X", "Annecy"},
    {"de l'Ouest", "epci", "X", "Ouest"},
    {"de la Vallée", "epci", "X", "Vallée"},
    {"MÉTROPOLE Rouen Normandie", "epci", "X", "Rouen Normandie"},
    {"de", "epci", "X", "De"},
    {"d'", "epci", "X", "D'"},
    {"CA ", "epci", "X", "CA"},
    {"Carcassonne Agglo", "epci", "X", "Carcassonne"},
    {"Métropole Toulon Provence Méditerranée", "epci", "X", "Toulon Provence Méditerranée"},
    // Suffixes: case-sensitive, each once per pass in order, on top of the prefix.
    {"Saint-Étienne Métropole", "epci", "X", "Saint-Étienne"},
    {"Valence Romans Agglo", "epci", "X", "Valence Romans"},
    {"La Roche-sur-Yon Agglomération", "epci", "X", "La Roche-sur-Yon"},
    {"Cap L'Agglo", "epci", "X", "Cap"},
    {"Cap L’Agglo", "epci", "X", "Cap"},
    {"Lannion-Trégor Communauté", "epci", "X", "Lannion-Trégor"},
    {"Toulon Métropole Méditerranée", "epci", "X", "Toulon"},
    {"Chartres Métropole Agglomération", "epci", "X", "Chartres"},
    {"Bordeaux métropole", "epci", "X", "Bordeaux métropole"},
    {"Tours Métropole Val de Loire", "epci", "X", "Tours Métropole Val de Loire"},
    {"Agglo Métropole", "epci", "X", "Métropole"},
    // Quotes, guillemets and the dash.
    {"\"Le Grand Chalon\"", "epci", "X", "Le Grand Chalon"},
    {"« Grand Avignon »", "epci", "X", "Grand Avignon"},
    {"Pays d’Aix - Marseille", "epci", "X", "Pays d'Aix"},
    {"  île d'Yeu  ", "commune", "X", "Île d'Yeu"},
    {"Nantes Métropole - Loire-Atlantique - Pays", "epci", "X", "Nantes"},
    // Nothing left of the name: the area name as read.
    {"«»", "epci", "X", "«»"},
    {"\"\"", "epci", "X", "\"\""},
    {"« \u00A0»", "epci", "X", "« \u00A0»"},
    // Regions, countries and departments, and a missing area, use the short name.
    {"Auvergne-Rhône-Alpes", "region", "X - Ville", "X"},
    {"Bourgogne-Franche-Comté", "region", "Ginko - Besançon", "Ginko"},
    {"France", "pays", "navettes - Aéroports", "Navettes"},
    {"Haute-Garonne", "departement", "arc-en-ciel", "Arc-en-ciel"},
    {"Haute-Garonne", "Departement", "arc-en-ciel", "Haute-Garonne"},
    {"Bretagne", "région", "BreizhGo", "Bretagne"},
    {"", "", "TBM", "TBM"},
    {"", "epci", "  étoile - Nord ", "Étoile"},
    {"", "", "", ""},
    {"", "", " - Ville", ""},
    {"", "", "ßig", "SSig"},
};

TEST(CatalogNetwork, CityFromAreaOrShortName) {
    for (const CityCase& c : kCityCases) {
        SCOPED_TRACE(std::string(c.area) + " | " + std::string(c.type) + " | " + std::string(c.short_name));
        EXPECT_EQ(city_for(c.area, c.type, c.short_name), c.want);
    }
}

struct PrefixCase {
    std::string_view name;
    std::string_view prefix;
    std::optional<std::string_view> want;
};

const PrefixCase kPrefixCases[] = {
    {"Métropole Nice", "MÉTROPOLE ", "Nice"},
    {"Métropole", "Métropole ", std::nullopt},
    {"Métropole ", "Métropole ", std::nullopt},
    {"de", "de", std::nullopt},
    {"dex", "de", "x"},
    {"Du Lac", "du ", "Lac"},
    // Lower-casing İ gives three bytes from two: a one-byte cut would split the character.
    {"İstanbul", "i", std::nullopt},
    {"İZMİR", "İZ", "MİR"},
    // The Kelvin sign lower-cases to "k": the lowered texts match but the byte counts differ.
    {"\u212Aelvin Ville", "kelvin ", std::nullopt},
    {"Kelvin Ville", "\u212Aelvin ", std::nullopt},
    {"", "", std::nullopt},
};

TEST(CatalogNetwork, PrefixIsNeverCutInsideACharacter) {
    for (const PrefixCase& c : kPrefixCases) {
        SCOPED_TRACE(std::string(c.name) + " | " + std::string(c.prefix));
        EXPECT_EQ(detail::strip_prefix_ci(c.name, c.prefix), c.want);
    }
}

TEST(CatalogNetwork, CityKeepsAPrefixWhoseLowerCaseChangesLength) {
    // "İ" lower-cases to "i" plus a combining dot, so no prefix can match across it: the name is kept.
    EXPECT_EQ(city_for("Communauté d'agglomératİon Test", "epci", "X"), "Communauté d'agglomératİon Test");
    EXPECT_EQ(city_for("İle de Ré", "epci", "X"), "İle de Ré");
}

}  // namespace
}  // namespace korvane::catalog
