<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>Engine</name>
    <message>
        <source>(unpartitioned area)</source>
        <translation>(nicht partitionierter Bereich)</translation>
    </message>
    <message>
        <source>Drive %s</source>
        <translation>Laufwerk %s</translation>
    </message>
    <message>
        <source>Partition %d %s</source>
        <translation>Partition %d %s</translation>
    </message>
    <message>
        <source>In queue</source>
        <translation>In Warteschlange</translation>
    </message>
    <message>
        <source>Click on a job to show details.</source>
        <translation>Klicken Sie auf einen Auftrag, um Details anzuzeigen.</translation>
    </message>
    <message>
        <source>Drive %d</source>
        <translation>Laufwerk %d</translation>
    </message>
    <message>
        <source>Complete Drive</source>
        <translation>Komplettes Laufwerk</translation>
    </message>
    <message>
        <source>Wipe freespace of drive %s</source>
        <translation>Freien Speicher von Laufwerk %s löschen</translation>
    </message>
    <message>
        <source>%d files on drive %s</source>
        <translation>%d Dateien auf Laufwerk %s</translation>
    </message>
    <message>
        <source>1 file on drive %s</source>
        <translation>1 Datei auf Laufwerk %s</translation>
    </message>
    <message>
        <source>In Progress (%.2f %%) ...</source>
        <translation>In Bearbeitung (%.2f %%) ...</translation>
    </message>
    <message>
        <source>Completed with errors</source>
        <translation>Mit Fehlern abgeschlossen</translation>
    </message>
    <message>
        <source>Finished</source>
        <translation>Abgeschlossen</translation>
    </message>
    <message>
        <source>Paused</source>
        <translation>Angehalten</translation>
    </message>
    <message>
        <source>Aborted</source>
        <translation>Abgebrochen</translation>
    </message>
    <message>
        <source>Pause Job</source>
        <translation>Auftrag anhalten</translation>
    </message>
    <message>
        <source>This job is currenty processed.</source>
        <translation>Dieser Auftrag wird gerade bearbeitet.</translation>
    </message>
    <message>
        <source>Overwriting Clustertips: %s</source>
        <translation>Überschreibe Clusterenden: %s</translation>
    </message>
    <message>
        <source>Overwriting Freespace ...</source>
        <translation>Überschreibe freien Speicher ...</translation>
    </message>
    <message>
        <source>Overwriting deleted filenames: %s</source>
        <translation>Überschreibe gelöschte Dateinamen: %s</translation>
    </message>
    <message>
        <source>Overwriting %s</source>
        <translation>Überschreibe %s</translation>
    </message>
    <message>
        <source>Overwriting sectors...</source>
        <translation>Überschreibe Sektoren...</translation>
    </message>
    <message>
        <source>Round %d/%d</source>
        <translation>Durchgang %d von %d</translation>
    </message>
    <message>
        <source>Job has been finished!</source>
        <translation>Der Auftrag ist abgeschlossen!</translation>
    </message>
    <message>
        <source>Job is currently paused.</source>
        <translation>Der Auftrag ist angehalten.</translation>
    </message>
    <message>
        <source>Resume Job</source>
        <translation>Auftrag fortsetzen</translation>
    </message>
    <message>
        <source>Job has been aborted!</source>
        <translation>Der Auftrag wurde abgebrochen!</translation>
    </message>
    <message>
        <source>This job is queued as another job for this drive is running.</source>
        <translation>Dieser Auftrag wartet, da ein anderer Auftrag für dieses Laufwerk läuft.</translation>
    </message>
    <message>
        <source>Log File could´nt be opened. Maybe you are not allowed to save in folder %s</source>
        <translation>Die Protokolldatei konnte nicht geöffnet werden. Möglicherweise dürfen Sie im Ordner %s nicht speichern.</translation>
    </message>
    <message>
        <source>Operation complete but there were errors.<byte value="xd"/>
<byte value="xd"/>
Would you like to see the error log?</source>
        <translation>Vorgang abgeschlossen, aber es sind Fehler aufgetreten.<byte value="xd"/>
<byte value="xd"/>
Möchten Sie das Fehlerprotokoll ansehen?</translation>
    </message>
    <message>
        <source>All operations completed!<byte value="xd"/>
Do you want to view the logfiles now?</source>
        <translation>Alle Vorgänge abgeschlossen!<byte value="xd"/>
Möchten Sie die Protokolle jetzt ansehen?</translation>
    </message>
    <message>
        <source>Are you sure you want to abort all jobs?</source>
        <translation>Möchten Sie wirklich alle Aufträge abbrechen?</translation>
    </message>
    <message>
        <source>Calculating ...</source>
        <translation>Berechne ...</translation>
    </message>
    <message>
        <source>Cancel Job</source>
        <translation>Auftrag abbrechen</translation>
    </message>
    <message>
        <source>Add Recycle Bin  (%s:\)...</source>
        <translation>Papierkorb hinzufügen  (%s:\)...</translation>
    </message>
</context>
<context>
    <name>RunUpdateCheck</name>
    <message>
        <source>A new version of %s is available. We recommend installing this important update.</source>
        <translation>Eine neue Version von %s ist verfügbar. Wir empfehlen, dieses wichtige Update zu installieren.</translation>
    </message>
    <message>
        <source>Would you like to download this free update?</source>
        <translation>Möchten Sie dieses kostenlose Update herunterladen?</translation>
    </message>
</context>
<context>
    <name>Startup</name>
    <message>
        <source>A free-space wipe that was interrupted has been undone: %1 files got back their length and times, %2 fill files and folders were removed.</source>
        <translation>Eine unterbrochene Löschung des freien Speichers wurde rückgängig gemacht: %1 Dateien haben ihre Länge und Zeiten zurückerhalten, %2 Fülldateien und -ordner wurden entfernt.</translation>
    </message>
    <message>
        <source>Some of it could not be undone yet and is tried again at the next start.</source>
        <translation>Einiges konnte noch nicht rückgängig gemacht werden und wird beim nächsten Start erneut versucht.</translation>
    </message>
    <message>
        <source>What had changed since, and journals that could not be trusted, were left alone.</source>
        <translation>Was sich seitdem geändert hat und Journale, denen nicht vertraut werden kann, wurden nicht angetastet.</translation>
    </message>
</context>
<context>
    <name>StartupCheck</name>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>This application requires Administrator Privileges!</source>
        <translation>Diese Anwendung benötigt Administratorrechte!</translation>
    </message>
</context>
<context>
    <name>purgix::TKLDriveListView</name>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Größe</translation>
    </message>
    <message>
        <source>Free</source>
        <translation>Frei</translation>
    </message>
    <message>
        <source>Filesystem</source>
        <translation>Dateisystem</translation>
    </message>
    <message>
        <source>Detecting...</source>
        <translation>Suche Laufwerke...</translation>
    </message>
</context>
<context>
    <name>purgix::app::TfrmHTMLNotify_fw</name>
    <message>
        <source>Info</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
</context>
<context>
    <name>purgix::app::TfrmUpdate_fw</name>
    <message>
        <source>Update available</source>
        <translation>Update verfügbar</translation>
    </message>
    <message>
        <source>Downloading Update...</source>
        <translation>Update wird heruntergeladen...</translation>
    </message>
</context>
<context>
    <name>purgix::ui::TInputTaskDialog</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>purgix::ui::TfmMain</name>
    <message>
        <source>Secure &amp; Reliable Data Wiping</source>
        <translation>Sicheres &amp; zuverlässiges Löschen von Daten</translation>
    </message>
    <message>
        <source>Deutsch</source>
        <translation>Deutsch</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>Minimize</source>
        <translation>Minimieren</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>What do you want to do?</source>
        <translation>Was möchten Sie tun?</translation>
    </message>
    <message>
        <source>Please select a function to start the Wipe Job. Please note that wiped data can´t be restored by any other programs or data recovery specialists.</source>
        <translation>Bitte wählen Sie eine Funktion, um den Löschvorgang zu starten. Bitte beachten Sie, dass gelöschte Daten weder von anderen Programmen noch von Datenrettungsspezialisten wiederhergestellt werden können.</translation>
    </message>
    <message>
        <source>Wipe complete System</source>
        <translation>Komplettes System löschen</translation>
    </message>
    <message>
        <source>Creates a bootable USB-Stick or CD/DVD, which wipes the entire system after booting from it.</source>
        <translation>Erstellt einen bootfähigen USB-Stick oder eine CD/DVD, die nach dem Starten davon das gesamte System löscht.</translation>
    </message>
    <message>
        <source>Wipe complete Hard Drive or Partition</source>
        <translation>Komplette Festplatte oder Partition löschen</translation>
    </message>
    <message>
        <source>Wipes a partition or even a complete harddisk. The system partition or disk must be wiped with the option &quot;Wipe complete System&quot;!</source>
        <translation>Löscht eine Partition oder sogar eine komplette Festplatte. Die Systempartition oder -festplatte muss mit der Option &quot;Komplettes System löschen&quot; gelöscht werden!</translation>
    </message>
    <message>
        <source>Wipe Files or Folders</source>
        <translation>Dateien oder Ordner löschen</translation>
    </message>
    <message>
        <source>Wipes selected files, folders or content of  Windows Recycle Bin</source>
        <translation>Löscht ausgewählte Dateien, Ordner oder den Inhalt des  Papierkorbs</translation>
    </message>
    <message>
        <source>Wipe Freespace</source>
        <translation>Freien Speicherplatz löschen</translation>
    </message>
    <message>
        <source>Securely deletes files and folders which were deleted regularly by overwriting the free disk space.</source>
        <translation>Löscht regulär gelöschte Dateien und Ordner sicher, indem der freie Speicherplatz überschrieben wird.</translation>
    </message>
    <message>
        <source>Check Wipe-Log Signature</source>
        <translation>Signatur des Löschprotokolls prüfen</translation>
    </message>
    <message>
        <source>Every wipe creates a LogFile which is digitally signed. Here you can check if the signature of the Log-File is still valid or if someone has modified the LogFile.</source>
        <translation>Jeder Löschvorgang erstellt ein digital signiertes Protokoll. Hier können Sie prüfen, ob die Signatur des Protokolls noch gültig ist oder ob jemand das Protokoll verändert hat.</translation>
    </message>
    <message>
        <source>LogFile:</source>
        <translation>Protokoll:</translation>
    </message>
    <message>
        <source>Browse</source>
        <translation>Durchsuchen</translation>
    </message>
    <message>
        <source>Check LogFile</source>
        <translation>Protokoll prüfen</translation>
    </message>
    <message>
        <source>Signature is valid!</source>
        <translation>Signatur ist gültig!</translation>
    </message>
    <message>
        <source>Signature invalid!</source>
        <translation>Signatur ungültig!</translation>
    </message>
    <message>
        <source>&lt; Back</source>
        <translation>&lt; Zurück</translation>
    </message>
    <message>
        <source>Next &gt;</source>
        <translation>Weiter &gt;</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Log Files (*.htm)</source>
        <translation>Protokolldateien (*.htm)</translation>
    </message>
    <message>
        <source>Uses DBAN Darik´s Boot and Nuke</source>
        <translation>Verwendet DBAN Darik´s Boot and Nuke</translation>
    </message>
    <message>
        <source>Please restart Purgix to change language</source>
        <translation>Bitte starten Sie Purgix neu, um die Sprache zu wechseln</translation>
    </message>
    <message>
        <source>Wipe Drive or Partition</source>
        <translation>Laufwerk oder Partition löschen</translation>
    </message>
    <message>
        <source>Wipe Algorithm</source>
        <translation>Löschverfahren</translation>
    </message>
    <message>
        <source>Executing Job</source>
        <translation>Auftrag wird ausgeführt</translation>
    </message>
    <message>
        <source>Simple Random (1 Pass)</source>
        <translation>Einfach zufällig (1 Durchgang)</translation>
    </message>
    <message>
        <source>Data are overwritten mit random data in a single pass. </source>
        <translation>Die Daten werden in einem Durchgang mit Zufallsdaten überschrieben. </translation>
    </message>
    <message>
        <source>DoD 5220.22-M E (3 Passes)</source>
        <translation>DoD 5220.22-M E (3 Durchgänge)</translation>
    </message>
    <message>
        <source>This pattern is recommended by the U.S Department of Defense and overwrites data with 3 passes.</source>
        <translation>Dieses Verfahren wird vom US-Verteidigungsministerium empfohlen und überschreibt die Daten in 3 Durchgängen.</translation>
    </message>
    <message>
        <source>Bruce Schneier (7 Passes)</source>
        <translation>Bruce Schneier (7 Durchgänge)</translation>
    </message>
    <message>
        <source>This pattern was published by the cryptographer Bruce Schneier and wipes data with 7 passes</source>
        <translation>Dieses Verfahren wurde vom Kryptografen Bruce Schneier veröffentlicht und löscht Daten in 7 Durchgängen</translation>
    </message>
    <message>
        <source>VSITR (7 Passes)</source>
        <translation>VSITR (7 Durchgänge)</translation>
    </message>
    <message>
        <source>This pattern was developed by the German Bundesamt für Sicherheit in der Informationstechnik (BSI) and wipes data with 7 passes.</source>
        <translation>Dieses Verfahren wurde vom Bundesamt für Sicherheit in der Informationstechnik (BSI) entwickelt und löscht Daten in 7 Durchgängen.</translation>
    </message>
    <message>
        <source>Gutman (35 Passes)</source>
        <translation>Gutman (35 Durchgänge)</translation>
    </message>
    <message>
        <source>This pattern was designed by the computer scientist Peter Gutmann, which wipes pattern with 35 passes.</source>
        <translation>Dieses Verfahren wurde vom Informatiker Peter Gutmann entworfen und löscht Daten in 35 Durchgängen.</translation>
    </message>
    <message>
        <source>Choose own Method:</source>
        <translation>Eigenes Verfahren wählen:</translation>
    </message>
    <message>
        <source>Klicken Sie hier, um ein Verfahren auszuwählen</source>
        <translation>Klicken Sie hier, um ein Verfahren auszuwählen</translation>
    </message>
    <message>
        <source>(no method selected)</source>
        <translation>(kein Verfahren gewählt)</translation>
    </message>
    <message>
        <source>Do you really want to wipe selected data?</source>
        <translation>Möchten Sie die ausgewählten Daten wirklich löschen?</translation>
    </message>
    <message>
        <source>Any kind of recovery will not be possible</source>
        <translation>Eine Wiederherstellung wird in keiner Weise möglich sein</translation>
    </message>
    <message>
        <source>PLEASE CONFIRM</source>
        <translation>BITTE BESTÄTIGEN</translation>
    </message>
    <message>
        <source>Please confirm the wipe process.</source>
        <translation>Bitte bestätigen Sie den Löschvorgang.</translation>
    </message>
    <message>
        <source>Please enter the word &quot;DELETE&quot; to proceed.</source>
        <translation>Bitte geben Sie das Wort &quot;DELETE&quot; ein, um fortzufahren.</translation>
    </message>
    <message>
        <source>Please enter &quot;DELETE&quot; to confirm the wipe job. Click on &quot;Cancel&quot; to abort.</source>
        <translation>Bitte geben Sie &quot;DELETE&quot; ein, um den Löschauftrag zu bestätigen. Klicken Sie auf &quot;Abbrechen&quot;, um abzubrechen.</translation>
    </message>
    <message>
        <source>Choose the drives, which you want  the freespace to be wiped from. Make sure, that all applications that might access the drive are closed.</source>
        <translation>Wählen Sie die Laufwerke, deren freier Speicherplatz gelöscht werden soll. Stellen Sie sicher, dass alle Anwendungen geschlossen sind, die auf das Laufwerk zugreifen könnten.</translation>
    </message>
    <message>
        <source>Drives</source>
        <translation>Laufwerke</translation>
    </message>
    <message>
        <source>Overwrite Clustertips</source>
        <translation>Clustertips überschreiben</translation>
    </message>
    <message>
        <source>Overwrite deleted filenames for FAT drives, too</source>
        <translation>Gelöschte Dateinamen auf FAT-Laufwerken ebenfalls überschreiben</translation>
    </message>
    <message>
        <source>Missing selection</source>
        <translation>Fehlende Auswahl</translation>
    </message>
    <message>
        <source>Please choose at least one drive or partition!</source>
        <translation>Bitte wählen Sie mindestens ein Laufwerk oder eine Partition!</translation>
    </message>
    <message>
        <source>Jobs</source>
        <translation>Aufträge</translation>
    </message>
    <message>
        <source>Job</source>
        <translation>Auftrag</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>Fortschritt</translation>
    </message>
    <message>
        <source>Pause Job</source>
        <translation>Auftrag anhalten</translation>
    </message>
    <message>
        <source>Cancel Job</source>
        <translation>Auftrag abbrechen</translation>
    </message>
    <message>
        <source>There are still jobs running! </source>
        <translation>Es laufen noch Aufträge! </translation>
    </message>
    <message>
        <source>Please wait until jobs are finished or abort all jobs.</source>
        <translation>Bitte warten Sie, bis die Aufträge beendet sind, oder brechen Sie alle Aufträge ab.</translation>
    </message>
    <message>
        <source>Choose the drives or partitions which should be wiped. Make sure, that all applications that might access the drive are closed.</source>
        <translation>Wählen Sie die Laufwerke oder Partitionen, die gelöscht werden sollen. Stellen Sie sicher, dass alle Anwendungen geschlossen sind, die auf das Laufwerk zugreifen könnten.</translation>
    </message>
    <message>
        <source>Drives and partitions</source>
        <translation>Laufwerke und Partitionen</translation>
    </message>
    <message>
        <source>Description</source>
        <translation>Beschreibung</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Größe</translation>
    </message>
    <message>
        <source>You&apos;ve selected a Flash-Disk to wipe data on.<byte value="xd"/>
To securely erase data on this type of media, ensure you&apos;ll also run a FreeSpace-Wipe after the operation has been completed!</source>
        <translation>Sie haben ein Flash-Laufwerk zum Löschen gewählt.<byte value="xd"/>
Um Daten auf diesem Medientyp sicher zu löschen, führen Sie nach Abschluss des Vorgangs zusätzlich eine Freiplatz-Löschung aus!</translation>
    </message>
    <message>
        <source>A bootable medium is able to wipe the complete system including the system partition. Choose what kind of media you want to use.</source>
        <translation>Ein bootfähiges Medium kann das komplette System einschließlich der Systempartition löschen. Wählen Sie die Art des Mediums, das Sie verwenden möchten.</translation>
    </message>
    <message>
        <source>Boot-Medium:</source>
        <translation>Boot-Medium:</translation>
    </message>
    <message>
        <source>USB Stick / Hard Drive</source>
        <translation>USB-Stick / Festplatte</translation>
    </message>
    <message>
        <source>1,44 MB Disk</source>
        <translation>1,44-MB-Diskette</translation>
    </message>
    <message>
        <source>Bootable CD</source>
        <translation>Bootfähige CD</translation>
    </message>
    <message>
        <source>Destination:</source>
        <translation>Ziel:</translation>
    </message>
    <message>
        <source>Buffer</source>
        <translation>Puffer</translation>
    </message>
    <message>
        <source>No ASPI compatible device found!</source>
        <translation>Kein ASPI-kompatibles Gerät gefunden!</translation>
    </message>
    <message>
        <source>This drive doesn´t support burning</source>
        <translation>Dieses Laufwerk unterstützt kein Brennen</translation>
    </message>
    <message>
        <source>Please insert a writable medium</source>
        <translation>Bitte legen Sie ein beschreibbares Medium ein</translation>
    </message>
    <message>
        <source>Bootable medium successfully created.</source>
        <translation>Das bootfähige Medium wurde erfolgreich erstellt.</translation>
    </message>
    <message>
        <source>There was an error during creation of bootable medium. Make sure this medium has at least 1,44 MB free space and is writable</source>
        <translation>Beim Erstellen des bootfähigen Mediums ist ein Fehler aufgetreten. Stellen Sie sicher, dass das Medium mindestens 1,44 MB freien Speicher hat und beschreibbar ist</translation>
    </message>
    <message>
        <source>Operation aborted!</source>
        <translation>Vorgang abgebrochen!</translation>
    </message>
    <message>
        <source>Creating bootable medium...%1 % completed.</source>
        <translation>Erstelle bootfähiges Medium...%1 % abgeschlossen.</translation>
    </message>
    <message>
        <source>Creating Boot-CD...%1 % completed.</source>
        <translation>Erstelle Boot-CD...%1 % abgeschlossen.</translation>
    </message>
    <message>
        <source>Finalizing CD...</source>
        <translation>Schließe CD ab...</translation>
    </message>
    <message>
        <source>There was an error during creation:</source>
        <translation>Beim Erstellen ist ein Fehler aufgetreten:</translation>
    </message>
    <message>
        <source>Boot-CD successfully created.</source>
        <translation>Die Boot-CD wurde erfolgreich erstellt.</translation>
    </message>
    <message>
        <source>Choose the files or folders which should be wiped. Make sure, that all applications that might access the files are closed.</source>
        <translation>Wählen Sie die Dateien oder Ordner, die gelöscht werden sollen. Stellen Sie sicher, dass alle Anwendungen geschlossen sind, die auf die Dateien zugreifen könnten.</translation>
    </message>
    <message>
        <source>Files and folders</source>
        <translation>Dateien und Ordner</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>Ordner</translation>
    </message>
    <message>
        <source>Path</source>
        <translation>Pfad</translation>
    </message>
    <message>
        <source>Add File</source>
        <translation>Datei hinzufügen</translation>
    </message>
    <message>
        <source>Add Folder</source>
        <translation>Ordner hinzufügen</translation>
    </message>
    <message>
        <source>Add Recycle Bin</source>
        <translation>Papierkorb hinzufügen</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>Please choose a folder</source>
        <translation>Bitte wählen Sie einen Ordner</translation>
    </message>
    <message>
        <source>(Mount point, left alone)</source>
        <translation>(Einhängepunkt, nicht angetastet)</translation>
    </message>
    <message>
        <source>Some files or folders could not be added. Please note, that files which are located in network cannot be wiped</source>
        <translation>Einige Dateien oder Ordner konnten nicht hinzugefügt werden. Bitte beachten Sie, dass Dateien im Netzwerk nicht gelöscht werden können</translation>
    </message>
    <message>
        <source>Recycle Bin</source>
        <translation>Papierkorb</translation>
    </message>
    <message>
        <source>Please add at least one file to continue.</source>
        <translation>Bitte fügen Sie mindestens eine Datei hinzu, um fortzufahren.</translation>
    </message>
</context>
<context>
    <name>purgix::ui::Tfmprotokoll</name>
    <message>
        <source>Report</source>
        <translation>Bericht</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>HTML files (*.htm *.html)</source>
        <translation>HTML-Dateien (*.htm *.html)</translation>
    </message>
</context>
<context>
    <name>purgix::ui::TfrmInfo_fw</name>
    <message>
        <source>Information</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>About this Product</source>
        <translation>Über dieses Produkt</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Version %s</source>
        <translation>Version %s</translation>
    </message>
    <message>
        <source>Credits</source>
        <translation>Danksagung</translation>
    </message>
</context>
<context>
    <name>purgix::ui::TfrmPatternEditorForm</name>
    <message>
        <source>Define own method</source>
        <translation>Eigenes Verfahren festlegen</translation>
    </message>
    <message>
        <source>Define your own methods by linking runs with actions.</source>
        <translation>Legen Sie eigene Verfahren fest, indem Sie Durchgänge mit Aktionen verknüpfen.</translation>
    </message>
    <message>
        <source>Method:</source>
        <translation>Verfahren:</translation>
    </message>
    <message>
        <source>New method</source>
        <translation>Neues Verfahren</translation>
    </message>
    <message>
        <source>Delete method</source>
        <translation>Verfahren löschen</translation>
    </message>
    <message>
        <source>Name of Method:</source>
        <translation>Name des Verfahrens:</translation>
    </message>
    <message>
        <source>Runs</source>
        <translation>Durchgänge</translation>
    </message>
    <message>
        <source>Run</source>
        <translation>Durchgang</translation>
    </message>
    <message>
        <source>Action</source>
        <translation>Aktion</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Hinzufügen</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Configure action</source>
        <translation>Aktion konfigurieren</translation>
    </message>
    <message>
        <source>Configure action (read only)</source>
        <translation>Aktion konfigurieren (schreibgeschützt)</translation>
    </message>
    <message>
        <source>Given value (HEX)</source>
        <translation>Vorgegebener Wert (HEX)</translation>
    </message>
    <message>
        <source>Random values</source>
        <translation>Zufallswerte</translation>
    </message>
    <message>
        <source>Length:</source>
        <translation>Länge:</translation>
    </message>
    <message>
        <source>Invert previous run</source>
        <translation>Vorherigen Durchgang invertieren</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Abbrechen</translation>
    </message>
    <message>
        <source>Overwriting with a constant value</source>
        <translation>Überschreiben mit einem konstanten Wert</translation>
    </message>
    <message>
        <source>Overwriting with random data</source>
        <translation>Überschreiben mit Zufallsdaten</translation>
    </message>
    <message>
        <source>Overwriting with the complement of the previous run</source>
        <translation>Überschreiben mit dem Komplement des vorherigen Durchgangs</translation>
    </message>
    <message>
        <source>(no name)</source>
        <translation>(kein Name)</translation>
    </message>
    <message>
        <source>Confirm delete</source>
        <translation>Löschen bestätigen</translation>
    </message>
    <message>
        <source>Möchten Sie das Verfahren &quot;%1&quot; wirklich löschen?</source>
        <translation>Möchten Sie das Verfahren &quot;%1&quot; wirklich löschen?</translation>
    </message>
    <message>
        <source>Please enter a name for your method.</source>
        <translation>Bitte geben Sie einen Namen für Ihr Verfahren ein.</translation>
    </message>
    <message>
        <source>Please define at least one run.</source>
        <translation>Bitte legen Sie mindestens einen Durchgang fest.</translation>
    </message>
</context>
</TS>
