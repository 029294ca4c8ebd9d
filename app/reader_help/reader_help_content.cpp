#include "reader_help/reader_help_content.h"

namespace quorvane {

std::vector<ReaderHelpSection> readerHelpSections() {
    return {
        {"Download & open",
         {
             {"How do I add my keepsake to the Reader?",
              {
                  "Open the order link from your purchase email, or the gift link someone sent "
                  "you.",
                  "Choose the download option for your keepsake. Wait for it to finish saving.",
                  "Open the Quorvane Reader and choose Open a keepsake.",
                  "Find and select your downloaded keepsake package. It usually ends in .zip—you "
                  "can select it without opening it first. If it has already opened into a "
                  "folder, don’t worry. See “My download has already opened into a folder. What "
                  "should I do?” below.",
                  "Your creation will appear in My keepsakes when it is ready. A package "
                  "containing several creations may add more than one.",
                  "On Linux: look in the Downloads folder that your file manager shows. Select the "
                  "package, then click Open.",
              }},
             {"Where can I find the keepsake I downloaded?",
              {
                  "Open your file manager, then choose Downloads.",
                  "Look for the file you downloaded from Quorvane.",
                  "If it isn’t there, open your browser’s list of downloads to see where the file "
                  "was saved.",
                  "Choose the downloaded keepsake package—not a screenshot or a copy of the "
                  "website link.",
              }},
             {"Do I need to open the downloaded package first?",
              {
                  "No. Leave the downloaded package as it is.",
                  "In the Reader, choose Open a keepsake, then select the file ending in .zip.",
                  "The Reader will open the package for you. The .zip keeps your creation together "
                  "with its pictures, videos, and sound, so keep a spare copy of it outside the "
                  "Reader.",
              }},
             {"My download has already opened into a folder. What should I do?",
              {
                  "Your device may have unpacked the keepsake into a folder containing several "
                  "files. First, look for the original file ending in .zip. If you still have it, "
                  "select that in Open a keepsake.",
                  "If the .zip has already opened into a folder and that is all you have, select "
                  "all the keepsake files inside that folder together. Keep their names unchanged.",
                  "On Linux: in the Reader’s file-selection window, open the folder, press Ctrl+A "
                  "to select its files, then click Open.",
                  "If selecting the files is difficult, return to your order or gift link and "
                  "download the complete package again while the link is available. If the link "
                  "has expired, use the files you already saved and contact support if you need "
                  "help opening them.",
              }},
             {"Why won’t my Master or Gift file open by itself?",
              {
                  "Some downloads contain two kinds of files: a file for viewing and playing your "
                  "keepsake, and a Master or Gift file for working with the creation in a "
                  "compatible editor.",
                  "Choose the complete downloaded package—the file ending in .zip.",
                  "If you are selecting individual files, include the viewing file, the matching "
                  "Master or Gift file, and any pictures, videos, or sound that came with them.",
                  "The Reader cannot show content that is missing from the download.",
              }},
         }},
        {"View & listen",
         {
             {"How do I see a keepsake I already added?",
              {
                  "Open the Reader.",
                  "Find My keepsakes. If the list is closed, select its heading to open it.",
                  "Choose the creation you want to enjoy.",
                  "Use Back to return to your collection when you’re finished.",
              }},
             {"Can I enjoy my keepsakes without internet?",
              {
                  "Download your complete keepsake and add it to the Reader first.",
                  "Open it from My keepsakes to check that its pictures, videos, and sound are "
                  "all there.",
                  "You can then enjoy the included content offline. Links to websites still need "
                  "internet, and generated narration depends on the voices available on your "
                  "device.",
              }},
             {"Why can’t I hear the voice or video?",
              {
                  "Select Play in the keepsake. A video and its narration may each have their own "
                  "play control.",
                  "Check your device’s volume, and whether the sound is going to headphones or a "
                  "Bluetooth speaker.",
                  "On Linux: check the volume, mute setting, and sound output in your desktop’s "
                  "sound settings.",
                  "If the keepsake reports missing sound or media, add the complete downloaded "
                  "package again.",
                  "If a generated voice isn’t available on your device, choose another voice if "
                  "the keepsake offers one.",
              }},
             {"What should I do if a video or page doesn’t open properly?",
              {
                  "Return to My keepsakes, then open the creation again.",
                  "If it still doesn’t work, check that your download finished, then add the "
                  "complete package again.",
                  "If possible, try opening the keepsake in a browser on another device too. Use "
                  "the online link while it is still active, or your saved files once it has "
                  "expired, and note whether the problem happens again.",
                  "If you still need help, choose Contact & support at the bottom of the library "
                  "screen. Tell us the keepsake’s name, the devices and browsers you tried, and "
                  "what happened. Contacting support needs an internet connection.",
              }},
             {"Can I find words, zoom in, or print a page?",
              {
                  "While a keepsake plays, press Ctrl+F to find words in its page. Every match is "
                  "highlighted, and the bar at the top shows which one you’re on, such as 3 of 12.",
                  "Press Enter, F3, or Ctrl+G for the next match, and Shift+Enter, Shift+F3, or "
                  "Ctrl+Shift+G for the previous one. Press Escape to close the bar.",
                  "Press Ctrl+plus or Ctrl+= to zoom in, Ctrl+minus to zoom out, and Ctrl+0 to go "
                  "back to 100%. You can also hold Ctrl and turn the scroll wheel. The Reader "
                  "remembers the zoom of each keepsake.",
                  "Press Ctrl+P to print the page. To save it as a PDF file instead, choose Print "
                  "to File in the print window.",
                  "Press F11 for full screen, and Escape to leave it.",
              }},
         }},
        {"Keep your collection safe",
         {
             {"Will I lose my keepsake when its online link expires?",
              {
                  "No. Your complete downloaded copy can stay with you after the online link "
                  "expires.",
                  "Keep the complete package ending in .zip. If you saved separate files instead, "
                  "keep the HTML viewing file together with its matching .plumex or .plumexgift "
                  "file and any pictures, videos, or sound that came with it.",
                  "You can add those saved files to the Reader even after the link expires. "
                  "Choose Open a keepsake, then select the complete package or all the matching "
                  "files together.",
                  "Open the creation and check that everything is there. Keep a spare copy "
                  "outside the Reader. The Reader cannot recover content that was never "
                  "downloaded.",
              }},
             {"How do I put my keepsake on another device?",
              {
                  "Find the original keepsake package and send it to the other device by USB "
                  "stick, a cloud drive, or another file-sharing method.",
                  "Save the package on the other device.",
                  "Open that device’s Reader and choose Open a keepsake.",
                  "Select the package and check that the creation plays correctly. Each device "
                  "keeps its own collection—nothing appears on your other devices by itself.",
              }},
             {"How do I update the Reader and keep my collection?",
              {
                  "Keep spare copies of your downloaded keepsake packages before updating.",
                  "Update the Reader without deleting the existing app.",
                  "On Linux: update the Reader through your package manager. Your collection lives "
                  "in your user data folder and stays there.",
                  "Open My keepsakes afterward to check your collection. Don’t uninstall the "
                  "Reader or delete its stored data to update it—deleting the app may remove your "
                  "collection.",
              }},
             {"What happens if I remove a keepsake from the Reader?",
              {
                  "Read the confirmation message before removing it.",
                  "Make sure you have a spare copy of its downloaded package.",
                  "If you want it back later, add the package again with Open a keepsake.",
                  "Removing something from your Reader does not cancel its purchase or request a "
                  "refund.",
              }},
             {"Can I change my creation in the Reader?",
              {
                  "The Reader is where you view, listen to, and enjoy your keepsakes. Changes are "
                  "made in the matching editor on the Quorvane creation website.",
                  "Use your editable Project Backup or the purchased Master / Gift file to reopen "
                  "your work. Hold on to the viewing package and the editable backup alike.",
                  "If you change a previously purchased creation, buying the modified version "
                  "charges the item’s current price again. Review it before paying.",
                  "The modified purchase will denote a modification outside of the keepsake "
                  "display.",
              }},
         }},
    };
}

std::vector<std::string> separateFilesHelpLines() {
    return {
        "If your HTML came with a .plumex or .plumexgift file (including numbered versions), "
        "select them together. Keep their names unchanged.",
        "",
        "Phone or tablet: in the file picker, use Select if shown, select both files, then tap "
        "Open.",
        "Computer: hold Ctrl while selecting both, then click Open.",
        "",
        "Include the Quorvane Master or Gift file, even when the HTML contains embedded media. The "
        "complete ZIP is the easiest option.",
    };
}

}  // namespace quorvane
