/*
 * Checks what a plug-in member tells its hub and how it reacts to what the hub sends. Most tests
 * use the fixture's hub: they send a message or change the processor, pump until the effect shows,
 * then inspect the received messages or the parameters. Where nothing should happen, they pump for
 * a fixed time, or send a later message whose effect proves the earlier ones were handled. The
 * last test replaces the hub with a bare socket, so that it can write frames with false headers
 * and watch the member drop the link and come back.
 */
#include "lien.h"
#include "outils/rendu/commande.h"

using namespace lien;


TEST_F (Lien, bonjourSurLeQuatriemePortPuisRienTantQueRienNeChange)
{
    EXPECT_EQ (hub->port(), premier + 3);
    auto bonjour = deType (hub->recus(), "bonjour").front().message;
    EXPECT_EQ (cles (bonjour).joinIntoString (","), "type,id,plugin,role,version,piste,logiciel,parametres");
    EXPECT_EQ (bonjour["plugin"].toString(), "Vantelor");
    EXPECT_EQ (bonjour["role"].toString(), "plugin");
    EXPECT_EQ (bonjour["version"].toString(), "1.0.0");
    EXPECT_EQ (bonjour["piste"].toString(), "");

    // The id is a random (version 4) UUID without its dashes: character 12 holds the version, and
    // character 16 the variant, whose top bits 10 leave 8, 9, a or b.
    const auto id = bonjour["id"].toString();
    ASSERT_EQ (id.length(), 32);
    EXPECT_TRUE (id.containsOnly ("0123456789abcdef"));
    EXPECT_EQ (id[12], '4');
    EXPECT_TRUE (juce::String ("89ab").containsChar (id[16]));

    auto* description = bonjour["parametres"].getArray();
    ASSERT_NE (description, nullptr);
    ASSERT_EQ (description->size(), 15);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ ((*description)[i]["id"].toString(), IDS[(size_t) i]);
    // The description adds the unit itself; the parameter's own text has none.
    auto const& seuil = (*description)[0];
    EXPECT_EQ (cles (seuil).joinIntoString (","), "id,nom,valeur,brut,texte,pas");
    EXPECT_EQ (seuil["texte"].toString(), processeur->parametres.getParameter ("seuil")->getCurrentValueAsText() + " dB");

    // Nothing has changed since the hello, so no description may follow it.
    banc::pomper (700);
    EXPECT_TRUE (deType (hub->recus(), "parametres").empty());
}

TEST_F (Lien, reglerEstUnGesteEtRevientDansLaDescription)
{
    // A host records automation between a gesture's begin and end, so one remote change must
    // announce exactly one of each.
    Gestes gestes;
    processeur->addListener (&gestes);
    hub->envoyer ("tous", message::regler ("seuil", true, -30.0));
    ASSERT_TRUE (banc::pomperJusqua ([&] { return brut (*processeur, "seuil") == -30.0f; }, 3000));
    EXPECT_EQ (gestes.debuts, 1);
    EXPECT_EQ (gestes.fins, 1);

    ASSERT_TRUE (attendreType ("parametres", 1, 3000));
    // The hello serves as the baseline: after the change, entry 0 (seuil) must differ and the
    // other fourteen must match it as JSON text.
    auto avant = deType (hub->recus(), "bonjour").front().message["parametres"];
    auto apres = deType (hub->recus(), "parametres").back().message["parametres"];
    EXPECT_DOUBLE_EQ ((double) apres[0]["brut"], -30.0);
    EXPECT_EQ (apres[0]["texte"].toString(), "-30.0 dB");
    for (int i = 1; i < 15; ++i)
        EXPECT_EQ (versJson (apres[i]), versJson (avant[i])) << IDS[(size_t) i];
    // The listener is a local that the processor would outlive, so it is taken off before the test
    // returns.
    processeur->removeListener (&gestes);
}

TEST_F (Lien, reglerDuChef)
{
    // One message and the value it must leave. On seuil's -80 to 0 range, `valeur` 0.25 gives -80
    // + 0.25 * 80 = -60, while 1.7 is held at 1 and gives 0. A usable `brut` wins over `valeur`:
    // -20 with 0.1 stays -20, not -72. A null `brut` lets `valeur` through, but an infinite one
    // still counts and is held at the end of the range.
    struct Cas
    {
        char const* json;
        char const* id;
        float attendu;
    };
    // In order, each case moves the parameter away from the value the one before left.
    const Cas cas[] = {
        { "{\"type\": \"regler\", \"parametre\": \"seuil\", \"brut\": -200}", "seuil", -80.0f },
        { "{\"type\": \"regler\", \"parametre\": \"seuil\", \"valeur\": 0.25}", "seuil", -60.0f },
        { "{\"type\": \"regler\", \"parametre\": \"seuil\", \"valeur\": 1.7}", "seuil", 0.0f },
        { "{\"type\": \"regler\", \"parametre\": \"seuil\", \"brut\": -20, \"valeur\": 0.1}", "seuil", -20.0f },
        { "{\"type\": \"regler\", \"parametre\": \"seuil\", \"brut\": null, \"valeur\": 0.25}", "seuil", -60.0f },
        { "{\"type\": \"regler\", \"parametre\": \"seuil\", \"brut\": \"-20\"}", "seuil", -20.0f },
        { "{\"type\": \"regler\", \"parametre\": \"seuil\", \"brut\": 1e999}", "seuil", 0.0f },
        { "{\"type\": \"regler\", \"parametre\": \"seuil\", \"brut\": -1e999}", "seuil", -80.0f },
        { "{\"type\": \"regler\", \"parametre\": \"seuil\", \"brut\": 1e999, \"valeur\": 0.5}", "seuil", 0.0f },
        { "{\"type\": \"regler\", \"parametre\": \"ecoute\", \"brut\": 1}", "ecoute", 1.0f },
        { "{\"type\": \"regler\", \"parametre\": \"ecoute\", \"brut\": 0.4}", "ecoute", 0.0f },
    };
    // Here `id` and `attendu` are fillers, as the loop sends just the text. The quoted forms are
    // stricter than they look: "-20" is accepted above, but " 3" is refused for its leading space,
    // and "1e999" is refused although the bare number is clamped.
    const Cas ignores[] = {
        { "{\"type\": \"regler\", \"parametre\": \"gain\", \"brut\": -20}", "", 0 },
        { "{\"type\": \"regler\", \"parametre\": \"\", \"brut\": -20}", "", 0 },
        { "{\"type\": \"regler\", \"parametre\": \"seuil\", \"brut\": \"nan\"}", "", 0 },
        { "{\"type\": \"regler\", \"parametre\": \"seuil\", \"valeur\": \"NaN\"}", "", 0 },
        { "{\"type\": \"bienvenue\", \"parametre\": \"seuil\", \"brut\": -20}", "", 0 },
        // No usable value: never read as 0 or 1, which would throw the parameter to an end.
        { "{\"type\": \"regler\", \"parametre\": \"seuil\"}", "", 0 },
        { "{\"type\": \"regler\", \"parametre\": \"mix\", \"valeur\": null}", "", 0 },
        { "{\"type\": \"regler\", \"parametre\": \"seuil\", \"brut\": null}", "", 0 },
        { "{\"type\": \"regler\", \"parametre\": \"seuil\", \"brut\": \"abc\"}", "", 0 },
        { "{\"type\": \"regler\", \"parametre\": \"seuil\", \"brut\": {\"v\": -20}}", "", 0 },
        { "{\"type\": \"regler\", \"parametre\": \"seuil\", \"brut\": [5]}", "", 0 },
        { "{\"type\": \"regler\", \"parametre\": \"seuil\", \"brut\": true}", "", 0 },
        { "{\"type\": \"regler\", \"parametre\": \"ecoute\", \"valeur\": true}", "", 0 },
        { "{\"type\": \"regler\", \"parametre\": \"sortie\", \"brut\": \"1e999\"}", "", 0 },
        { "{\"type\": \"regler\", \"parametre\": \"sortie\", \"brut\": \" 3\"}", "", 0 },
    };

    auto defauts = processeur->parametres.copyState().createCopy();
    // Compares the whole state, so a message that moved some other parameter than the one it names
    // is caught too.
    auto etat = [&] { return processeur->parametres.copyState().toXmlString(); };
    const auto initial = etat();

    for (auto const& c : cas)
    {
        envoyerTexte (c.json);
        EXPECT_TRUE (banc::pomperJusqua ([&] { return brut (*processeur, c.id) == c.attendu; }, 3000)) << c.json;
    }

    // The accepted cases left seuil at 0, so the defaults must return before comparing with
    // `initial`. A copy is handed over because a ValueTree is a shared handle.
    processeur->parametres.replaceState (defauts.createCopy());
    for (auto const& c : ignores)
        envoyerTexte (c.json);
    // the last message proves that the earlier ones were delivered
    envoyerTexte ("{\"type\": \"regler\", \"parametre\": \"mix\", \"brut\": 50}");
    ASSERT_TRUE (banc::pomperJusqua ([&] { return brut (*processeur, "mix") == 50.0f; }, 3000));
    // The closing message moved mix itself; without this the states would differ.
    processeur->parametres.getParameter ("mix")->setValueNotifyingHost (
        processeur->parametres.getParameter ("mix")->getDefaultValue());
    EXPECT_EQ (etat(), initial);
}

TEST_F (Lien, lePisteVaAuChefUneFoisEtLeBonjourSuivantLePorte)
{
    juce::AudioProcessor::TrackProperties proprietes;
    proprietes.name = "Voix lead";
    // The same name given twice must reach the hub once; the 400 ms of pumping leave time for a
    // duplicate to show.
    processeur->updateTrackProperties (proprietes);
    processeur->updateTrackProperties (proprietes);
    ASSERT_TRUE (attendreType ("piste", 1, 3000));
    banc::pomper (400);
    auto pistes = deType (hub->recus(), "piste");
    ASSERT_EQ (pistes.size(), 1u);
    EXPECT_EQ (versJson (pistes[0].message), "{\"type\": \"piste\", \"piste\": \"Voix lead\"}");

    // The hub goes away: the member notices, and a rename meanwhile waits for the next hello.
    const auto id = deType (hub->recus(), "bonjour").front().membre;
    hub.reset();
    // The rename must come after the member has noticed the loss, or it could still be sent on the
    // dying link.
    ASSERT_TRUE (banc::pomperJusqua ([&] { return ! processeur->pourEssais().membre.connecte.load(); }, 2000));
    proprietes.name = "Voix double";
    processeur->updateTrackProperties (proprietes);

    // A new hub object starts with no messages, so the counts below concern the second link alone.
    hub = std::make_unique<chef::Chef>();
    ASSERT_TRUE (hub->ouvrir (premier + 3, 1));
    ASSERT_TRUE (attendreType ("bonjour", 1, 12000));   // a search every 2 s or so, slower under load
    auto bonjour = deType (hub->recus(), "bonjour").front();
    // The member keeps its id from one link to the next.
    EXPECT_EQ (bonjour.membre, id);
    EXPECT_EQ (bonjour.message["piste"].toString(), "Voix double");
    EXPECT_TRUE (deType (hub->recus(), "piste").empty());
}

TEST_F (Lien, deuxInstancesDeuxLiens)
{
    GateProcessor second;
    // Two hellos in all: the fixture's instance and this one.
    ASSERT_TRUE (attendreType ("bonjour", 2, 5000));
    auto b = deType (hub->recus(), "bonjour");
    EXPECT_NE (b[0].membre, b[1].membre);
    EXPECT_EQ (hub->nbMembres(), 2);
}

// A file render is not a track: the hub must neither list it nor be able to steer it.
TEST_F (Lien, leRenduHorsLigneResteHorsDuReseau)
{
    auto sortie = juce::File::createTempFile (".wav");
    juce::String texte, erreurs;
    ASSERT_EQ (rendu::executer ({ "-o", sortie.getFullPathName(), "-q" }, texte, erreurs), 0) << erreurs;
    // Leaves time for a late hello; the single one expected is the fixture's own.
    banc::pomper (500);
    EXPECT_EQ (deType (hub->recus(), "bonjour").size(), 1u);
    EXPECT_EQ (hub->nbMembres(), 1);
    sortie.deleteFile();
}

// A hub that writes whatever bytes it likes.
TEST (LienHostile, tramesMalformees)
{
    const int premier = banc::ports (20000);
    juce::StreamingSocket ecoute;
    ASSERT_TRUE (ecoute.createListener (premier, "127.0.0.1"));
    GateProcessor p;
    const auto mixInitial = brut (p, "mix");

    // Returns null on timeout. The long wait leaves room for the member's next search, as every
    // case below needs a fresh link.
    auto accepter = [&] {
        std::unique_ptr<juce::StreamingSocket> s;
        if (ecoute.waitUntilReady (true, 7000) == 1)
            s.reset (ecoute.waitForNextConnection());
        return s;
    };
    // Builds the 8-byte header, then the payload. The length is passed in rather than computed, so
    // that a case can lie about it.
    auto octets = [] (juce::uint32 magique, juce::uint32 longueur, juce::String const& charge) {
        juce::MemoryOutputStream o;
        o.writeInt ((int) magique);
        o.writeInt ((int) longueur);
        o.write (charge.toRawUTF8(), charge.getNumBytesAsUTF8());
        return o.getMemoryBlock();
    };
    // Every bad frame carries this valid order where it can: if one were taken, mix would go to 10
    // and show it.
    const juce::String regler ("{\"type\": \"regler\", \"parametre\": \"mix\", \"brut\": 10}");

    struct Cas
    {
        char const* nom;
        juce::MemoryBlock bloc;
    };
    const Cas coupes[] = {
        { "longueur démesurée", octets (magie, 0x7fffffffu, regler) },
        { "longueur au-delà de la limite", octets (magie, tailleMaxTrame + 1, regler) },
        { "mauvais nombre magique", octets (0x4c495551u, (juce::uint32) regler.length(), regler) },
        { "trame tronquée", octets (magie, (juce::uint32) regler.length() + 10, regler) },
    };
    // The member shuts its side: reading ours ends.
    auto fermeeEnFace = [] (juce::StreamingSocket& s) {
        // What the member had already sent, such as its hello, is read and dropped first; a read
        // of 0 or less marks the end. Gives up after 3 seconds.
        char tampon[4096];
        const double fin = juce::Time::getMillisecondCounterHiRes() + 3000;
        while (juce::Time::getMillisecondCounterHiRes() < fin)
        {
            const int pret = s.waitUntilReady (true, 100);
            if (pret < 0 || (pret > 0 && s.read (tampon, sizeof (tampon), false) <= 0))
                return true;
        }
        return false;
    };
    for (auto const& c : coupes)
    {
        auto s = accepter();
        ASSERT_NE (s, nullptr) << c.nom;
        ASSERT_EQ (s->write (c.bloc.getData(), (int) c.bloc.getSize()), (int) c.bloc.getSize());
        // This frame announces 10 bytes more than it holds, so the member would go on waiting for
        // them: the hub's side closes instead.
        if (juce::String::fromUTF8 (c.nom) == juce::String::fromUTF8 ("trame tronquée"))
            s->close();
        else
            EXPECT_TRUE (fermeeEnFace (*s)) << c.nom;
        // Time for a wrongly accepted order to take effect before mix is checked.
        banc::pomper (200);
        EXPECT_EQ (brut (p, "mix"), mixInitial) << c.nom;
    }

    // Nested too deep: ignored, and the link carries on.
    auto s = accepter();
    ASSERT_NE (s, nullptr);
    juce::String profond;
    for (int i = 0; i < 5000; ++i)
        profond << "[";
    // Both frames go down the same link, so mix reaching 20 shows that the first neither cut nor
    // stalled it.
    for (auto const& charge : { profond, juce::String ("{\"type\": \"regler\", \"parametre\": \"mix\", \"brut\": 20}") })
    {
        auto b = octets (magie, (juce::uint32) charge.getNumBytesAsUTF8(), charge);
        ASSERT_EQ (s->write (b.getData(), (int) b.getSize()), (int) b.getSize());
    }
    EXPECT_TRUE (banc::pomperJusqua ([&] { return brut (p, "mix") == 20.0f; }, 3000));
    EXPECT_TRUE (p.pourEssais().membre.connecte.load());
}
